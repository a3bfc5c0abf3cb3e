// Feature-Caps and the security agreement helpers on stored messages, and
// the records they fill.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Bcm/BcmSipMsg.h"
#include "SipMsgOpsTestUtil.h"
#include "UTestSupport.h"

namespace {

// Checks header helpers against real messages: register_() makes the text of a REGISTER, msg()
// decodes it into the store, and the getters and setters then work on the returned id. opst::raw()
// shows a stored header value by index, which tells where a setter put its value. The security
// tests run the same cases over Security-Client, Security-Server and Security-Verify through one
// table of function pointers. Getter tests fill the outputs beforehand, so a field left alone can
// be told from one that was emptied. The last tests use the security records without a message.
const unsigned kLevels = ULogCapture::kAllLevels;

// extra is placed right before Content-Length, so each header line in it must bring its own line
// end; otherwise it would run into the next header.
std::string register_(const std::string& extra)
{
    return "REGISTER sip:ims.example.net SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK776asdhds\r\n"
           "Max-Forwards: 70\r\n"
           "To: <sip:alice@ims.example.net>\r\n"
           "From: <sip:alice@ims.example.net>;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710@10.0.0.1\r\n"
           "CSeq: 1 REGISTER\r\n"
           "Contact: <sip:alice@10.0.0.1>\r\n" +
           extra + "Content-Length: 0\r\n\r\n";
}

struct Caps : public opst::OpsTest {
    SipMsgId msg(const std::string& extra) { return decodeText(register_(extra)); }
};

// The four outputs of the Feature-Caps getter.
struct FeatureCaps {
    CscfURI trf, loopback, visited, icsi;
    // The fill marks the outputs: text that is still there after get() was not touched, while an
    // empty string was written by the getter.
    explicit FeatureCaps(const char* fill = "")
    {
        // The arrays decay to pointers in this list, so the size has to come from the CscfURI
        // type; sizeof(p) would be that of a pointer.
        for (xc8* p : {trf, loopback, visited, icsi})
            snprintf(p, sizeof(CscfURI), "%s", fill);
    }
    Boolean get(SipMsgId id) { return bcmSipMsgGetFeatureCaps(id, trf, loopback, visited, icsi); }
};

BCM_SecMechanismName basicName(BCM_SecMechBasicName v)
{
    BCM_SecMechanismName n{};
    n.choice = BCM_SecMechanismName_mBasicSecMechName_chosen;
    n.u.mBasicSecMechName = v;
    return n;
}

// The nine items of a BCM_SecMechParm: the low eight bits and 0x8000. Other bits in a mask stand
// for no item.
constexpr xui32 kAllItems = 0x80FF;

using SecGet = Boolean (*)(SipMsgId, BCM_SecMechanismName*, BCM_SecMechParm*);
using SecSet = Boolean (*)(SipMsgId, BCM_SecMechanismName*, BCM_SecMechParm*);

// Pairs each header with its getter and setter, which share their signatures, so one loop covers
// all three.
struct SecHeader {
    const char* name;
    SecGet      get;
    SecSet      set;
} const kSecHeaders[] = {
    {"Security-Client", bcmSipMsgGetSecurityClient, bcmSipMsgSetSecurityClient},
    {"Security-Server", bcmSipMsgGetSecurityServer, bcmSipMsgSetSecurityServer},
    {"Security-Verify", bcmSipMsgGetSecurityVerify, bcmSipMsgSetSecurityVerify},
};

}  // namespace

// ---------------------------------------------------------------------------
// Feature-Caps.

TEST_F(Caps, FeatureCapsGetter)
{
    // Without the header the getter succeeds and leaves the outputs alone; with it they are
    // emptied first. Names match in any case, quotes and the brackets of [::1] are removed, and
    // the last of two equal parameters wins. An unknown name, a missing value or a trailing
    // semicolon makes it fail, and the semicolon costs even the value before it: trf=a; gives an
    // empty trf.
    struct Case {
        std::string header;   // "" for none
        Boolean     rc;
        // Null stands for the value of 127 letters, the longest one here that fits its field.
        const char* trf;
        const char* loopback;
        const char* visited;
        const char* icsi;
    } cases[] = {
        {"", uTrue, "kept", "kept", "kept", "kept"},
        {"*", uTrue, "", "", "", ""},
        {"*;+g.3gpp.trf=\"<sip:192.0.2.10;lr>\";+g.3gpp.home-visited=\"<192.0.2.20>\"", uTrue, "<sip:192.0.2.10;lr>",
         "", "<192.0.2.20>", ""},
        {"*;+g.3gpp.trf=a.example;+g.3gpp.loopback=[::1];+g.3gpp.icsi-ref=\"urn:x\";+g.3gpp.trf=\"second\"", uTrue,
         "second", "::1", "", "urn:x"},
        {"*;+G.3GPP.TRF=x ", uTrue, "x", "", "", ""},
        // Past its field: not kept, and said so; never cut.
        {"*;+g.3gpp.trf=" + std::string(200, 't'), uFalse, "", "", "", ""},
        {"*;+g.3gpp.trf=" + std::string(127, 't'), uTrue, nullptr, "", "", ""},
        {"*;+g.3gpp.foo=1", uFalse, "", "", "", ""},
        {"*;+g.3gpp.loopback", uFalse, "", "", "", ""},
        {"*;+g.3gpp.trf=a;", uFalse, "", "", "", ""},
        {" *", uTrue, "", "", "", ""},   // the store drops leading blanks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        SipMsgId id = msg(c.header.empty() ? "" : "Feature-Caps: " + c.header + "\r\n");
        FeatureCaps f("kept");
        EXPECT_EQ(f.get(id), c.rc);
        EXPECT_EQ(std::string(f.trf), c.trf != nullptr ? std::string(c.trf) : std::string(127, 't'));
        EXPECT_STREQ(f.loopback, c.loopback);
        EXPECT_STREQ(f.visited, c.visited);
        EXPECT_STREQ(f.icsi, c.icsi);
    }

    // Outputs are optional; a message the store does not hold reads as one
    // without the header.
    SipMsgId id = msg("Feature-Caps: *;+g.3gpp.trf=a;+g.3gpp.icsi-ref=b\r\n");
    CscfURI icsi = "";
    EXPECT_EQ(bcmSipMsgGetFeatureCaps(id, nullptr, nullptr, nullptr, icsi), uTrue);
    EXPECT_STREQ(icsi, "b");
    FeatureCaps kept("kept");
    // An id the store doesn't hold gives the same result as a missing header: success, with the
    // outputs as they were.
    EXPECT_EQ(kept.get(id + 77), uTrue);
    EXPECT_STREQ(kept.trf, "kept");
    EXPECT_EQ(kept.get(0), uTrue);
    EXPECT_STREQ(kept.icsi, "kept");
}

// What a peer wrote, valid or not, is the peer's: no line at WARN or above.
TEST_F(Caps, FeatureCapsReadWritesNoFaultLine)
{
    // Captures only the levels from WARN up. A good value, an unknown parameter and one too long
    // for its field must all leave it empty.
    ULogCapture log("bcm-caps-levels", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    for (const std::string& h : {std::string("*;+g.3gpp.trf=a;+g.3gpp.icsi-ref=b;+g.3gpp.home-visited=c"),
                                 std::string("*;+g.3gpp.foo=1"), "*;+g.3gpp.trf=" + std::string(200, 't')}) {
        FeatureCaps f;
        f.get(msg("Feature-Caps: " + h + "\r\n"));
    }
    EXPECT_EQ(log.text(), "");
}

TEST_F(Caps, FeatureCapsSetterForms)
{
    char trf[] = "192.0.2.10", visited[] = "192.0.2.20", empty[] = "";
    struct Case {
        xi32        iotl;
        const char* value;
    } cases[] = {
        {homea_homeb, "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr;iotl=homeA-homeB>\""},
        {homeb_visitedb, "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr;iotl=homeB-visitedB>\""},
        {visiteda_homea, "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr;iotl=visitedA-homeA>\""},
        {homea_visiteda, "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr;iotl=homeA-visitedA>\""},
        {visiteda_homeb, "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr;iotl=visitedA-homeB>\""},
        // No known iotl: the URI is closed without one.
        {other_Iotl, "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr>\""},
        {0, "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr>\""},
        {-3, "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr>\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iotl);
        for (bool withVisited : {false, true}) {
            // The message already has a Feature-Caps header, so the test also shows that the
            // setter adds its value at index 0 and keeps the old one at index 1.
            SipMsgId id = msg("Feature-Caps: *;+g.3gpp.icsi-ref=old\r\n");
            // The empty visited string counts as not given: the home-visited parameter is left
            // out, not written empty.
            ASSERT_EQ(bcmSipMsgSetFeatureCaps(id, trf, withVisited ? visited : empty, nullptr, (BcmIotlValue)c.iotl),
                      uTrue);
            std::string want = std::string(c.value) + (withVisited ? ";+g.3gpp.home-visited=\"<192.0.2.20>\"" : "");
            EXPECT_EQ(opst::raw(id, "Feature-Caps", 0), want);
            EXPECT_EQ(opst::raw(id, "Feature-Caps", 1), "*;+g.3gpp.icsi-ref=old");
            // What was written reads back.
            FeatureCaps f;
            EXPECT_EQ(f.get(id), uTrue);
            const std::string trf = f.trf; // named: a literal + a temporary draws a false -Wrestrict from g++ 12
            // The text before the opening quote is 14 characters long. The search from 15 finds
            // the closing quote, and the length, its position less 13, takes in both quotes, which
            // the getter had removed.
            EXPECT_EQ("\"" + trf + "\"", want.substr(14, want.find('"', 15) - 13));
            EXPECT_STREQ(f.visited, withVisited ? "<192.0.2.20>" : "");
            // The older header at index 1 still holds an icsi-ref, so an empty result shows that
            // only the first header is read.
            EXPECT_STREQ(f.icsi, "");
        }
    }
}

TEST_F(Caps, FeatureCapsSetterChoices)
{
    char sipTrf[] = "<sip:tr@192.0.2.10;lr>", trf[] = "192.0.2.10", visited[] = "v.example", loop[] = "lb.example";
    char empty[] = "";
    SipMsgId id = msg("");
    // A trf that is already a bracketed SIP URI is written as it is; the iotl given with it is not
    // added.
    EXPECT_EQ(bcmSipMsgSetFeatureCaps(id, sipTrf, nullptr, empty, homea_homeb), uTrue);
    EXPECT_EQ(opst::raw(id, "Feature-Caps"), "*;+g.3gpp.trf=\"<sip:tr@192.0.2.10;lr>\"");

    SipMsgId lb = msg("");
    // A loopback address takes the place of the others: neither trf nor visited is written, and
    // the iotl has no effect.
    EXPECT_EQ(bcmSipMsgSetFeatureCaps(lb, trf, visited, loop, homea_visiteda), uTrue);
    EXPECT_EQ(opst::raw(lb, "Feature-Caps"), "*;+g.3gpp.loopback=\"lb.example\"");
    FeatureCaps f;
    EXPECT_EQ(f.get(lb), uTrue);
    EXPECT_STREQ(f.loopback, "lb.example");
    EXPECT_STREQ(f.trf, "");

    ULogCapture log("bcm-caps", kLevels, MOD_APP);
    SipMsgId none = msg("");
    // trf is required even when a loopback address is given and would have been the only value
    // written.
    EXPECT_EQ(bcmSipMsgSetFeatureCaps(none, nullptr, visited, loop, homea_homeb), uFalse);
    EXPECT_TRUE(log.has("pTrf is NULL")) << log.text();
    EXPECT_EQ(bcmSipMsgSetFeatureCaps(0, trf, nullptr, nullptr, homea_homeb), uFalse);
    EXPECT_EQ(opst::raw(none, "Feature-Caps"), "<none>");

    // The value ends with the shared buffer.
    std::string longTrf(2000, 'h');
    SipMsgId cut = msg("");
    EXPECT_EQ(bcmSipMsgSetFeatureCaps(cut, longTrf.data(), nullptr, nullptr, homea_homeb), uTrue);
    // The start, up to and including sip:, is 20 characters long, so of the 2000 letters 1003 fit
    // into a value of 1023. The setter still reports success.
    EXPECT_EQ(opst::raw(cut, "Feature-Caps"), "*;+g.3gpp.trf=\"<sip:" + std::string(1023 - 20, 'h'));
}

// ---------------------------------------------------------------------------
// Security agreement getters.

TEST_F(Caps, SecurityGetters)
{
    // Success needs ipsec-3gpp with at least one item. With another mechanism the name is still
    // handed out but the parameters are not touched, while a bare ipsec-3gpp clears the item mask.
    // A repeated item sets its bit once, and leaving out ealg turns 0x80FF into 0x80F7. The spi-c
    // of 4294967296 is one more than 32 bits hold, and then not even the name is written.
    struct Case {
        std::string value;   // "" for no header
        Boolean     rc;
        xui16       choice;   // 0: pName untouched
        const char* name;     // basic value or other name
        xui16       bits;     // 0xFFFF: pParm untouched
    } cases[] = {
        {"ipsec-3gpp;q=0.1;alg=hmac-sha-1-96;prot=esp;mod=trans;ealg=null;spi-c=1;spi-s=2;port-c=3;port-s=4", uTrue,
         1, "4", 0x80FF},
        // Eight items: no ealg bit.
        {"ipsec-3gpp;q=0.1;alg=hmac-sha-1-96;prot=esp;mod=trans;spi-c=1;spi-s=2;port-c=3;port-s=4", uTrue, 1, "4",
         0x80F7},
        {"ipsec-3gpp;alg=hmac-md5-96;alg=hmac-sha-1-96", uTrue, 1, "4", 0x40},
        {"ipsec-3gpp", uFalse, 1, "4", 0},
        {"ipsec-3gpp;", uFalse, 1, "4", 0},
        {"digest", uFalse, 1, "0", 0xFFFF},
        {"tls;alg=hmac-md5-96", uFalse, 1, "1", 0xFFFF},
        {"foo", uFalse, 2, "foo", 0xFFFF},
        {std::string("f").append(199, 'o'), uFalse, 2, nullptr, 0xFFFF},
        // The store keeps each mechanism as a value: the first is read.
        {"digest, ipsec-3gpp;alg=hmac-md5-96", uFalse, 1, "0", 0xFFFF},
        {"ipsec-3gpp;spi-c=4294967296", uFalse, 0, "", 0xFFFF},
        {"", uFalse, 0, "", 0xFFFF},
    };
    for (const SecHeader& h : kSecHeaders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(h.name) + ": " + c.value);
            SipMsgId id = msg(c.value.empty() ? "" : std::string(h.name) + ": " + c.value + "\r\n");
            BCM_SecMechanismName name{};
            // The getter writes 1 or 2 here, so a 9 that is still there shows an untouched name.
            // The 0x5a pattern below does the same for the parameters, which are compared byte by
            // byte.
            name.choice = 9;
            BCM_SecMechParm parm;
            memset(&parm, 0x5a, sizeof(parm));
            BCM_SecMechParm before = parm;
            EXPECT_EQ(h.get(id, &name, &parm), c.rc);
            if (c.choice == 0) {
                EXPECT_EQ(name.choice, 9);
            } else if (c.choice == BCM_SecMechanismName_mBasicSecMechName_chosen) {
                EXPECT_EQ(name.choice, c.choice);
                EXPECT_EQ(std::to_string(name.u.mBasicSecMechName), c.name);
            } else {
                // A name outside the basic ones is cut to 127 characters: of the 200 given, the f
                // and 126 of the 199 o's remain.
                ASSERT_EQ(name.choice, c.choice);
                // Appended, not "f" + a temporary: that draws a false -Wrestrict from g++ 12.
                EXPECT_EQ(std::string(name.u.mOtherSecMechName), c.name ? c.name : std::string("f").append(126, 'o'));
            }
            if (c.bits == 0xFFFF)
                EXPECT_EQ(memcmp(&parm, &before, sizeof(parm)), 0);
            else
                EXPECT_EQ(parm.bit_mask, c.bits);
        }
    }

    // port-s has the largest value that 32 bits can hold, the counterpart of the refused
    // 4294967296 above.
    SipMsgId id = msg("Security-Verify: ipsec-3gpp;q=0.1;alg=hmac-sha-1-96;prot=esp;mod=trans;ealg=des-ede3-cbc;"
                      "spi-c=1;spi-s=2;port-c=3;port-s=4294967295\r\n");
    BCM_SecMechanismName name{};
    BCM_SecMechParm parm{};
    ASSERT_EQ(bcmSipMsgGetSecurityVerify(id, &name, &parm), uTrue);
    EXPECT_STREQ(parm.mPreference, "0.1");
    EXPECT_EQ(parm.mAlgorithm, BCM_Algorithm_hmac_sha_1_96);
    EXPECT_EQ(parm.mProtocol, BCM_Protocol_esp);
    EXPECT_EQ(parm.mMode, BCM_Mode_trans);
    EXPECT_EQ(parm.mEncryptAlgorithm, BCM_EncryptAlgorithm_des_deb3_cbc);
    EXPECT_EQ(parm.mSpi_c, 1u);
    EXPECT_EQ(parm.mSpi_s, 2u);
    EXPECT_EQ(parm.mPort_c, 3u);
    EXPECT_EQ(parm.mPort_s, 4294967295u);
    EXPECT_EQ(bcmSipMsgGetSecurityVerify(0, &name, &parm), uFalse);
    EXPECT_EQ(bcmSipMsgGetSecurityVerify(id, nullptr, &parm), uFalse);
}

TEST_F(Caps, SecurityGetterLogLines)
{
    ULogCapture log("bcm-sec", kLevels, MOD_APP);
    BCM_SecMechanismName name{};
    BCM_SecMechParm parm{};
    SipMsgId id = msg("Security-Client: ipsec-3gpp;alg=hmac-md5-96\r\n"
                      "Security-Server: ipsec-3gpp;alg=hmac-md5-96\r\n");
    ASSERT_EQ(bcmSipMsgGetSecurityClient(id, &name, &parm), uTrue);
    EXPECT_TRUE(log.has("[bcmSipMsgGetSecurityClient] SecurityClient(0x")) << log.text();
    EXPECT_TRUE(log.has("BCM_SecMechanismName_mBasic_chosen - ipsec-3gpp"));
    EXPECT_TRUE(log.has("<bcmSipMsgGetSecurityClient> : Security-Client(ipsec-3gpp;alg=hmac-md5-96) decoded"));
    EXPECT_TRUE(log.has("[printSecMechParm] Algorithm(0)"));
    ASSERT_EQ(bcmSipMsgGetSecurityServer(id, &name, &parm), uTrue);
    // The server getter starts its line with another label than the client getter, so a search of
    // the log for one label misses the other.
    EXPECT_TRUE(log.has("[bcmSipMsgGetSecurityServer] secMechName(0x"));
}

// ---------------------------------------------------------------------------
// Security agreement setters.

TEST_F(Caps, SecuritySetters)
{
    BCM_SecMechParm example{};
    // The mask leaves out 0x80 for q and 0x08 for ealg. The value then has no q, but ealg appears
    // as null all the same.
    bcmSetSecMechParm(&example, 0x40 | 0x20 | 0x10 | 0x04 | 0x02 | 0x01 | 0x8000, nullptr, 1, 1, 0, 0, 1111, 2222,
                      5062, 5064);
    BCM_SecMechParm empty{};
    BCM_SecMechParm badEalg{};
    // Here the ealg bit is set with a number that has no text. The setter then drops the item,
    // where a clear bit would have given ealg=null.
    bcmSetSecMechParm(&badEalg, 0x08, nullptr, 0, 0, 0, 5, 0, 0, 0, 0);
    BCM_SecMechParm all{};
    char q[] = "0.5";
    // The numbers after q are alg, prot, mod and ealg, then the two SPIs and the two ports. So 0,
    // 0, 1, 1 come out as hmac-md5-96, ah, tun and aes-cbc. The setter writes the items in an
    // order of its own, with q last.
    bcmSetSecMechParm(&all, kAllItems, q, 0, 0, 1, 1, 1, 2, 3, 4);
    struct Case {
        BCM_SecMechBasicName name;
        BCM_SecMechParm*     parm;
        const char*          value;
    } cases[] = {
        {BCM_SecMechanismName_ipsec_3gpp, &example,
         "ipsec-3gpp; ealg=null; alg=hmac-sha-1-96; spi-c=1111; spi-s=2222; port-c=5062; port-s=5064; prot=esp; "
         "mod=trans"},
        {BCM_SecMechanismName_ipsec_3gpp, &empty, "ipsec-3gpp; ealg=null"},
        {BCM_SecMechanismName_digest, &empty, "digest; ealg=null"},
        {BCM_SecMechanismName_ipsec_3gpp, &badEalg, "ipsec-3gpp"},
        {BCM_SecMechanismName_ipsec_man, &all,
         "ipsec-man; ealg=aes-cbc; alg=hmac-md5-96; spi-c=1; spi-s=2; port-c=3; port-s=4; prot=ah; mod=tun; q=0.5"},
    };
    for (const SecHeader& h : kSecHeaders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(h.name) + ": " + c.value);
            SipMsgId id = msg("");
            BCM_SecMechanismName n = basicName(c.name);
            EXPECT_EQ(h.set(id, &n, c.parm), uTrue);
            EXPECT_EQ(opst::raw(id, h.name), c.value);
        }
    }

    ULogCapture log("bcm-sec-set", kLevels, MOD_APP);
    SipMsgId id = msg("");
    BCM_SecMechanismName tls = basicName(BCM_SecMechanismName_tls);
    // tls is accepted but not written: the call returns uTrue, logs the name and leaves the
    // message without the header. A true result therefore does not prove that a header is there.
    EXPECT_EQ(bcmSipMsgSetSecurityClient(id, &tls, &example), uTrue);
    EXPECT_EQ(opst::raw(id, "Security-Client"), "<none>");
    EXPECT_TRUE(log.has("[bcmSipMsgSetSecurityClient] Security Mechanism Name is \"tls\"")) << log.text();

    char foo[] = "foo";
    BCM_SecMechanismName other{};
    other.choice = BCM_SecMechanismName_mOtherSecMechName_chosen;
    other.u.mOtherSecMechName = foo;
    BCM_SecMechanismName beyond = basicName((BCM_SecMechBasicName)5);
    // Unlike tls, a free-text name and a basic number with no text are refused, and again nothing
    // is written.
    EXPECT_EQ(bcmSipMsgSetSecurityServer(id, &other, &example), uFalse);
    EXPECT_EQ(bcmSipMsgSetSecurityServer(id, &beyond, &example), uFalse);
    EXPECT_EQ(opst::raw(id, "Security-Server"), "<none>");
    BCM_SecMechanismName digest = basicName(BCM_SecMechanismName_digest);
    EXPECT_EQ(bcmSipMsgSetSecurityVerify(0, &digest, &empty), uFalse);

    // Each value goes first.
    SipMsgId three = msg("");
    for (BCM_SecMechBasicName v :
         {BCM_SecMechanismName_digest, BCM_SecMechanismName_ipsec_3gpp, BCM_SecMechanismName_ipsec_ike}) {
        BCM_SecMechanismName n = basicName(v);
        ASSERT_EQ(bcmSipMsgSetSecurityClient(three, &n, &empty), uTrue);
    }
    EXPECT_EQ(opst::raw(three, "Security-Client", 0), "ipsec-ike; ealg=null");
    EXPECT_EQ(opst::raw(three, "Security-Client", 1), "ipsec-3gpp; ealg=null");
    EXPECT_EQ(opst::raw(three, "Security-Client", 2), "digest; ealg=null");
}

// What a setter writes, sent as SIP text and read again, is the same record.
TEST_F(Caps, SecuritySettersSurviveEncodeAndDecode)
{
    // Five characters, as many as the q field keeps, so the text must come back whole.
    char q[] = "0.500";
    BCM_SecMechParm sent{};
    bcmSetSecMechParm(&sent, kAllItems, q, 1, 1, 0, 1, 4294967295u, 7, 5062, 5064);
    BCM_SecMechanismName name = basicName(BCM_SecMechanismName_ipsec_3gpp);
    SipMsgId id = msg("");
    for (const SecHeader& h : kSecHeaders)
        ASSERT_EQ(h.set(id, &name, &sent), uTrue);
    std::string text = opst::encode(id);
    ASSERT_FALSE(text.empty());
    // Reads the encoded text as a new message, so the comparison below sees what a receiver would,
    // not the values stored by the setters.
    SipMsgId back = decodeText(text);
    for (const SecHeader& h : kSecHeaders) {
        SCOPED_TRACE(h.name);
        BCM_SecMechanismName n{};
        BCM_SecMechParm p{};
        ASSERT_EQ(h.get(back, &n, &p), uTrue);
        EXPECT_EQ(bcmCmpSecMechanismName(&n, &name), uTrue);
        EXPECT_EQ(bcmCmpSecMechParm(&p, &sent), uTrue);
        // Checked on its own because bcmCmpSecMechParm compares q as a number and would also
        // accept 0.5 here.
        EXPECT_STREQ(p.mPreference, "0.500");
    }
}

// ---------------------------------------------------------------------------
// Records.

TEST(SecRecords, SetParm)
{
    ULogCapture log("bcm-sec-parm", kLevels, MOD_APP);
    BCM_SecMechParm p;
    // Starts from a dirty record, so a member the setter fails to write would show up.
    memset(&p, 0x5a, sizeof(p));
    char q[] = "0.12345";
    // All 32 bits are asked for, and only the nine that stand for items may stay. The q of seven
    // characters is cut to five, so 0.12345 becomes 0.123.
    bcmSetSecMechParm(&p, 0xFFFFFFFFu, q, 1, 0, 1, 2, 10, 20, 30, 40);
    EXPECT_EQ(p.bit_mask, kAllItems);
    EXPECT_STREQ(p.mPreference, "0.123");
    EXPECT_TRUE(log.has("<bcmSetSecMechParm> : q of 7 characters cut to 5")) << log.text();
    EXPECT_EQ(p.mAlgorithm, BCM_Algorithm_hmac_sha_1_96);
    EXPECT_EQ(p.mMode, BCM_Mode_tun);
    EXPECT_EQ(p.mEncryptAlgorithm, BCM_EncryptAlgorithm_null);
    EXPECT_EQ(p.mPort_s, 40u);
    EXPECT_TRUE(log.has("<<bcmSetSecMechParm>> bit_mask(0x80ff) mPort_s(40)"));

    // Only the items asked for; the rest stays clear.
    bcmSetSecMechParm(&p, 0x0100 | BCM_SecMechParm_mSpi_s_present, q, 1, 1, 1, 1, 10, 20, 30, 40);
    // 0x0100 is no item and disappears. p still held the values of the call before, so the zero
    // spi-c and empty q show that the record is cleared before it is filled.
    EXPECT_EQ(p.bit_mask, BCM_SecMechParm_mSpi_s_present);
    EXPECT_EQ(p.mSpi_s, 20u);
    EXPECT_EQ(p.mSpi_c, 0u);
    EXPECT_STREQ(p.mPreference, "");
}

TEST(SecRecords, Compare)
{
    // Varies only what the comparison is tested on: the mask, q, the algorithm and port-s; the
    // other arguments are 0.
    auto parm = [](xui32 bits, const char* q, xi32 alg, xui32 port) {
        BCM_SecMechParm p{};
        bcmSetSecMechParm(&p, bits, const_cast<char*>(q), alg, 0, 0, 0, 0, 0, 0, port);
        return p;
    };
    const xui32 qAlg = BCM_SecMechParm_mPreference_present | BCM_SecMechParm_mAlgorithm_present;
    // The masks must name the same items, and then only those items are compared. q counts by its
    // value, so 0.5 equals 0.500, and text that isn't a number counts as 0. With no item set two
    // records are equal whatever else they hold.
    struct Case {
        BCM_SecMechParm a, b;
        Boolean         equal;
    } cases[] = {
        {parm(qAlg, "0.5", 1, 0), parm(qAlg, "0.500", 1, 0), uTrue},
        {parm(qAlg, "1", 1, 0), parm(qAlg, "1.000", 1, 0), uTrue},
        {parm(qAlg, "abc", 1, 0), parm(qAlg, "0", 1, 0), uTrue},
        {parm(qAlg, "0.5", 1, 0), parm(qAlg, "0.6", 1, 0), uFalse},
        {parm(qAlg, "0.5", 1, 0), parm(qAlg, "0.5", 0, 0), uFalse},
        // A member whose bit is clear does not count.
        {parm(qAlg, "0.5", 1, 1), parm(qAlg, "0.5", 1, 2), uTrue},
        {parm(BCM_SecMechParm_mPort_s_present, "", 0, 1), parm(BCM_SecMechParm_mPort_s_present, "", 0, 2), uFalse},
        {parm(qAlg, "0.5", 1, 0), parm(BCM_SecMechParm_mPreference_present, "0.5", 1, 0), uFalse},
        {parm(0, "", 0, 0), parm(0, "", 1, 0), uTrue},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(bcmCmpSecMechParm(&c.a, &c.b), c.equal);
        // Run with the arguments swapped too, since the result must not depend on their order.
        EXPECT_EQ(bcmCmpSecMechParm(&c.b, &c.a), c.equal);
    }
    // Bits beyond the nine items are no item.
    BCM_SecMechParm a = parm(qAlg, "0.5", 1, 0), b = a;
    b.bit_mask |= 0x0100;
    EXPECT_EQ(bcmCmpSecMechParm(&a, &b), uTrue);

    char foo1[] = "foo", foo2[] = "foo";
    BCM_SecMechanismName o1{}, o2{};
    o1.choice = o2.choice = BCM_SecMechanismName_mOtherSecMechName_chosen;
    o1.u.mOtherSecMechName = foo1;
    o2.u.mOtherSecMechName = foo2;
    BCM_SecMechanismName d1 = basicName(BCM_SecMechanismName_digest), d2 = d1;
    BCM_SecMechanismName i = basicName(BCM_SecMechanismName_ipsec_3gpp);
    // A free-text name equals nothing here, neither a second record with the same text nor, below,
    // itself. Only two equal basic names match, so a false result does not always mean that the
    // names differ.
    EXPECT_EQ(bcmCmpSecMechanismName(&o1, &o2), uFalse);
    EXPECT_EQ(bcmCmpSecMechanismName(&o1, &o1), uFalse);
    EXPECT_EQ(bcmCmpSecMechanismName(&d1, &d2), uTrue);
    EXPECT_EQ(bcmCmpSecMechanismName(&d1, &i), uFalse);
    EXPECT_EQ(bcmCmpSecMechanismName(&d1, &o1), uFalse);
}
