// SIP URI rules through a test entry rule: decode, encode and trace, bounds
// of the output areas, arena refusals and heap use.
#include <gtest/gtest.h>

#include <functional>

#include "SipGrammarTestRule.h"
#include "SipGrammarTestUtil.h"

using namespace sipMsgParser;
using namespace sipGramTest;

namespace {

// Decodes with the test rule; the input sits in an exact-size heap buffer.
struct UriRun {
    // The two sizes go straight to the arena, so a test can make decoding run out of either one;
    // the defaults are ample for the URIs used here.
    UriRun(xui32 arenaSize = 32768, xui32 numOfPtr = 512) : arena(arenaSize, numOfPtr)
    {
        // The init call takes a non-const entry while kEntry is a const object, so the cast is
        // valid only as long as the runtime does not write through it.
        g = apGlbInit(const_cast<ApGlbEntry*>(&kEntry));
    }
    // The destructor body runs before the members are destroyed, so the runtime is closed while
    // the arena and the last input text still exist.
    ~UriRun() { apGlbClose(g); }

    // Each call cleans the arena and replaces the input, so a pointer from an earlier decode must
    // not be used afterwards. Look at ok before the result.
    FS_SipUri* decode(const std::string& s)
    {
        text = std::make_unique<ExactText>(s);
        genSlistClean(arena.get());
        void* out = nullptr;
        // Index 0 selects the single rule in kSrc. Success does not mean that the whole input was
        // consumed; compare used() with the input length for that.
        ok = apGlbDecode(g, 0, text->get(), text->len(), arena.get(), &out) == uTrue;
        return static_cast<FS_SipUri*>(out);
    }
    // Encoded text, or "" with ok false.
    std::string encode(const FS_SipUri* u, xui16 room = 2048)
    {
        // The buffer is exactly room octets long, so a write past the stated limit leaves the heap
        // block and a memory checker can see it.
        std::vector<xc8> buf(room);
        xc8* p = buf.data();
        xui16 used = 0;
        // The encoder gets the address of p and may move it, which is why the result is built from
        // p and used rather than from the start of buf.
        ok = apGlbEncode(g, 0, const_cast<FS_SipUri*>(u), &p, &used, room) == uTrue;
        return ok ? std::string(p, used) : std::string();
    }
    std::string trace(const FS_SipUri* u, xui16 room = 4096, bool octetText = true)
    {
        std::vector<xc8> buf(room);
        ok = apGlbTrace(g, 0, const_cast<FS_SipUri*>(u), buf.data(), room, octetText ? uTrue : uFalse) == uTrue;
        // The trace has no length output and is read up to its terminating NUL, so the area must
        // hold one octet more than the text.
        return ok ? std::string(buf.data()) : std::string();
    }
    // Octets taken by the decode, to be read right after it. For "sip:h;;x" it is 5, as the URI
    // ends before the empty parameter.
    size_t used() const { return g->mInStrUsedLen; }

    ApGlb*                     g;
    Arena                      arena;
    std::unique_ptr<ExactText> text;
    // Outcome of the latest decode, encode or trace. Each one overwrites it, so check it before
    // making the next call.
    bool                       ok = false;
};

// Walks i links from the head, counting from 0. There is no null check: the list must hold more
// than i parameters, so tests that expect several check count() first.
const FS_UriPrm& prm(const FS_SipUri* u, int i)
{
    const FS_UriPrms_* n = u->mUriPrms;
    while (i-- > 0)
        n = n->next;
    return n->value;
}

// A null list counts as 0, so this can be called on a URI without parameters.
int count(const FS_UriPrms_* n)
{
    int k = 0;
    for (; n != nullptr; n = n->next)
        ++k;
    return k;
}

// Reads the host name member of the union without looking at choice, so use it only where the host
// was decoded as a name. The text is copied out of the decoded value.
std::string hostText(const FS_Host& h) { return h.u.mHostName; }

// Decode, then encode what was decoded.
TEST(SipGrammarUri, DecodeThenEncode)
{
    using Check = std::function<void(const FS_SipUri*)>;
    struct Case {
        std::string in;
        size_t      used;      // where the URI ends
        // Needed where encoding normalises the text, as with "transport=TCP", which comes back as
        // "transport=tcp".
        std::string encoded;   // "" when it is the consumed text itself
        // May be null for cases where the round trip through encode and trace is test enough.
        Check       check;
    };
    const Case cases[] = {
        {"sip:alice@proxy1:5060;transport=TCP;lr?subject=x&priority=", 58,
         "sip:alice@proxy1:5060;transport=tcp;lr?subject=x&priority=",
         [](const FS_SipUri* u) {
             EXPECT_EQ(u->mSipBaseScheme, FS_SipBaseScheme_sip);
             ASSERT_EQ(u->bit_mask, 0x80 | 0x40 | 0x20);
             EXPECT_STREQ(u->mUserInfo, "alice");
             EXPECT_EQ(u->mHostPort.mHost.choice, FS_Host_mHostName_chosen);
             EXPECT_EQ(hostText(u->mHostPort.mHost), "proxy1");
             EXPECT_EQ(u->mHostPort.mPort, 5060u);
             ASSERT_EQ(count(u->mUriPrms), 2);
             EXPECT_EQ(prm(u, 0).choice, FS_UriPrm_mTrspPrm_chosen);
             EXPECT_EQ(prm(u, 0).u.mTrspPrm.choice, FS_Trsp_mBasicTrsp_chosen);
             EXPECT_EQ(prm(u, 0).u.mTrspPrm.u.mBasicTrsp, FS_BasicTrsp_tcp);
             EXPECT_EQ(prm(u, 1).choice, FS_UriPrm_mLrPrm_chosen);
             const FS_Hdrs_* h = u->mHdrs;
             EXPECT_STREQ(h->value.mHname, "subject");
             EXPECT_EQ(h->value.bit_mask, FS_Hdr_mHvalue_present);
             EXPECT_STREQ(h->value.mHvalue, "x");
             ASSERT_NE(h->next, nullptr);
             EXPECT_STREQ(h->next->value.mHname, "priority");
             // An empty header value is recorded as absent, yet the encoder still writes the "=",
             // so "priority=" survives the round trip. An empty parameter value differs: "x=" ends
             // the URI before the "=".
             EXPECT_EQ(h->next->value.bit_mask, 0);
             EXPECT_EQ(h->next->next, nullptr);
         }},
        {"sip:alice:secret;a=b?c@proxy1", 29, "",
         [](const FS_SipUri* u) {
             // Everything up to the "@" belongs to the user info, including ";" and "?", so no
             // parameter or header list arises from them.
             EXPECT_STREQ(u->mUserInfo, "alice:secret;a=b?c");
             EXPECT_EQ(u->mUriPrms, nullptr);
         }},
        {"sips:[2001:db8::1]:5061", 23, "",
         [](const FS_SipUri* u) {
             EXPECT_EQ(u->mSipBaseScheme, FS_SipBaseScheme_sips);
             EXPECT_EQ(u->mHostPort.mHost.choice, FS_Host_mIpv6literal_chosen);
             // The brackets are not stored. The encoder puts them back, as the round trip to the
             // same text shows.
             EXPECT_STREQ(u->mHostPort.mHost.u.mIpv6literal, "2001:db8::1");
             EXPECT_EQ(u->mHostPort.mPort, 5061u);
         }},
        {"sip:[::]", 8, "", nullptr},
        {"sip:[::ffff:192.0.2.1]", 22, "", nullptr},
        {"sip:[fe80::1:2:3.4.5.6];lr", 26, "", nullptr},
        {"sip:10.0.0.1:5060", 17, "",
         [](const FS_SipUri* u) {
             EXPECT_EQ(u->bit_mask, 0);
             EXPECT_EQ(u->mHostPort.mHost.choice, FS_Host_mIpv4_chosen);
             EXPECT_STREQ(u->mHostPort.mHost.u.mIpv4, "10.0.0.1");
         }},
        {"tel:+12-345;phone-context=+1", 28, "",
         [](const FS_SipUri* u) {
             EXPECT_EQ(u->mSipBaseScheme, FS_SipBaseScheme_tel);
             // Only the user info bit is tested, as the phone-context parameter sets another bit
             // in the same mask. The number itself is held as the host name.
             EXPECT_FALSE(u->bit_mask & FS_SipUri_mUserInfo_present);
             EXPECT_EQ(hostText(u->mHostPort.mHost), "+12-345");
             EXPECT_EQ(prm(u, 0).choice, FS_UriPrm_mPhonePrm_chosen);
             EXPECT_STREQ(prm(u, 0).u.mPhonePrm.mPhoneContext, "+1");
         }},
        {"im:bob@example.com", 18, "", nullptr},
        {"pres:bob@example.com", 20, "", nullptr},
        {"sip:1.2.3.4.5", 11, "",
         [](const FS_SipUri* u) { EXPECT_STREQ(u->mHostPort.mHost.u.mIpv4, "1.2.3.4"); }},
        {"sip:999.1.1.1", 13, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mHostPort.mHost.choice, 1); }},
        {"sip:123abc", 10, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mHostPort.mHost.choice, 3); }},
        {"sip:1.2.3", 9, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mHostPort.mHost.choice, 3); }},
        {"sip:1.2.3.4567", 14, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mHostPort.mHost.choice, 3); }},
        {"sip:h:70000", 11, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mHostPort.mPort, 70000u); }},
        {"sip:h:", 5, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mHostPort.bit_mask, 0); }},
        // parameters
        {"sip:h;lr", 8, "",
         [](const FS_SipUri* u) {
             // At the very end of the input "lr" is taken as an other parameter without a value.
             // It becomes the lr parameter when something follows it, as the ">" and ";" in the
             // next two cases show.
             EXPECT_EQ(prm(u, 0).choice, FS_UriPrm_mOtherPrm_chosen);
             EXPECT_STREQ(prm(u, 0).u.mOtherPrm.mPname, "lr");
             EXPECT_EQ(prm(u, 0).u.mOtherPrm.bit_mask, 0);
         }},
        {"sip:h;LR>", 8, "sip:h;lr", [](const FS_SipUri* u) { EXPECT_EQ(prm(u, 0).choice, FS_UriPrm_mLrPrm_chosen); }},
        {"sip:h;lr;x", 10, "",
         [](const FS_SipUri* u) {
             EXPECT_EQ(prm(u, 0).choice, FS_UriPrm_mLrPrm_chosen);
             EXPECT_STREQ(prm(u, 1).u.mOtherPrm.mPname, "x");
         }},
        {"sip:h;lrx", 9, "", [](const FS_SipUri* u) { EXPECT_STREQ(prm(u, 0).u.mOtherPrm.mPname, "lrx"); }},
        {"sip:h;ttl=1234", 13, "sip:h;ttl=123", [](const FS_SipUri* u) { EXPECT_EQ(prm(u, 0).u.mTtlPrm, 123u); }},
        {"sip:h;ttl=abc", 13, "",
         [](const FS_SipUri* u) {
             // With no digit after "ttl=" the ttl rule does not match, and the parameter falls
             // back to the general name and value form instead of ending the URI.
             EXPECT_EQ(prm(u, 0).choice, FS_UriPrm_mOtherPrm_chosen);
             EXPECT_STREQ(prm(u, 0).u.mOtherPrm.mPvalue, "abc");
         }},
        {"sip:h;sigcomp-id=urn:uuid:0a1b", 30, "",
         [](const FS_SipUri* u) {
             // The sigcomp-id rule wants the quoted form of the next case. This unquoted value
             // still decodes, but as an other parameter with its text kept whole.
             EXPECT_EQ(prm(u, 0).choice, FS_UriPrm_mOtherPrm_chosen);
             EXPECT_STREQ(prm(u, 0).u.mOtherPrm.mPname, "sigcomp-id");
             EXPECT_STREQ(prm(u, 0).u.mOtherPrm.mPvalue, "urn:uuid:0a1b");
         }},
        {"sip:h;SIGCOMP-ID=urn:uuid=\"0a1b-9F\";lr", 38, "sip:h;sigcomp-id=urn:uuid=\"0a1b-9F\";lr",
         [](const FS_SipUri* u) {
             EXPECT_EQ(prm(u, 0).choice, FS_UriPrm_mSigcompIdPrm_chosen);
             EXPECT_STREQ(prm(u, 0).u.mSigcompIdPrm.mUUID, "urn:uuid=\"0a1b-9F\"");
         }},
        {"sip:h;sigcomp-id=urn:uuid=\"\"", 28, "", nullptr},
        {"sip:h;method=invite", 19, "",
         [](const FS_SipUri* u) {
             // Method values are case-sensitive, so "invite" is an extension method. Parameter
             // names are not: "Method=INVITE" below gives the base method and is encoded with a
             // lower-case name.
             EXPECT_EQ(prm(u, 0).u.mMethodPrm.choice, FS_Method_mExtMethod_chosen);
             EXPECT_STREQ(prm(u, 0).u.mMethodPrm.u.mExtMethod, "invite");
         }},
        {"sip:h;Method=INVITE", 19, "sip:h;method=INVITE",
         [](const FS_SipUri* u) { EXPECT_EQ(prm(u, 0).u.mMethodPrm.u.mBaseMethod, FS_BM_INVITE); }},
        {"sip:h;method=INFORM", 19, "",
         [](const FS_SipUri* u) { EXPECT_STREQ(prm(u, 0).u.mMethodPrm.u.mExtMethod, "INFORM"); }},
        {"sip:h;a=1;a=2", 13, "",
         [](const FS_SipUri* u) {
             // Duplicate names are neither merged nor refused; both stay in the list in input
             // order.
             ASSERT_EQ(count(u->mUriPrms), 2);
             EXPECT_STREQ(prm(u, 0).u.mOtherPrm.mPvalue, "1");
             EXPECT_STREQ(prm(u, 1).u.mOtherPrm.mPvalue, "2");
         }},
        {"sip:h;x=", 7, "", [](const FS_SipUri* u) { EXPECT_EQ(prm(u, 0).u.mOtherPrm.bit_mask, 0); }},
        {"sip:h;;x", 5, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mUriPrms, nullptr); }},
        {"sip:h;%41b=%7e", 14, "", [](const FS_SipUri* u) { EXPECT_STREQ(prm(u, 0).u.mOtherPrm.mPname, "%41b"); }},
        {"sip:h;%4=1", 5, "", nullptr},
        // a keyword value is the whole token, else the token is the other value
        {"sip:h;transport=tcpx", 20, "",
         [](const FS_SipUri* u) { EXPECT_STREQ(prm(u, 0).u.mTrspPrm.u.mOtherTrsp, "tcpx"); }},
        {"sip:h;TRANSPORT=Sctp;user=PHONE;user=dialstring", 47, "sip:h;transport=sctp;user=phone;user=dialstring",
         [](const FS_SipUri* u) {
             // Keyword values match in any case and are encoded in lower case, whereas a value
             // that is no keyword, such as "dialstring", is kept as text.
             EXPECT_EQ(prm(u, 0).u.mTrspPrm.u.mBasicTrsp, FS_BasicTrsp_sctp);
             EXPECT_EQ(prm(u, 1).u.mUserPrm.u.mBasicUserPrm, FS_BasicUserPrm_phone);
             EXPECT_STREQ(prm(u, 2).u.mUserPrm.u.mOtherUserPrm, "dialstring");
         }},
        {"sip:h;maddr=[::1];maddr=239.1.1.1;maddr=mc.example;orig;COMP=SigComp;iotl=homea-homeb", 85,
         "sip:h;maddr=[::1];maddr=239.1.1.1;maddr=mc.example;orig;comp=sigcomp;iotl=homea-homeb",
         [](const FS_SipUri* u) {
             // maddr holds a full host, so the same three forms are told apart here as in the host
             // part of the URI.
             EXPECT_EQ(prm(u, 0).u.mMaddrPrm.choice, FS_Host_mIpv6literal_chosen);
             EXPECT_EQ(prm(u, 1).u.mMaddrPrm.choice, FS_Host_mIpv4_chosen);
             EXPECT_EQ(prm(u, 2).u.mMaddrPrm.choice, FS_Host_mHostName_chosen);
             EXPECT_EQ(prm(u, 3).choice, FS_UriPrm_mOrigPrm_chosen);
             EXPECT_EQ(prm(u, 4).choice, FS_UriPrm_mSigcompPrm_chosen);
             EXPECT_STREQ(prm(u, 5).u.mIotlPrm.mIotl, "homea-homeb");
         }},
        {"sip:h;comp=sigcomp", 18, "", [](const FS_SipUri* u) { EXPECT_EQ(prm(u, 0).choice, 12); }},
        // headers
        {"sip:h?a=1&b", 9, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mHdrs->next, nullptr); }},
        {"sip:h?", 5, "", [](const FS_SipUri* u) { EXPECT_EQ(u->mHdrs, nullptr); }},
        {"sip:h?a", 5, "", nullptr},
        {"sip:h?a=&b=%20", 14, "", nullptr},
    };
    // One run serves all cases, so this also checks that nothing from one decode leaks into the
    // next.
    UriRun r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const FS_SipUri* u = r.decode(c.in);
        // An ASSERT, because after a failed decode there is no value to check; it ends the whole
        // test, not just this case.
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.used(), c.used);
        // An ASSERT that fails inside a check leaves only that lambda, so the encode and trace
        // below still run for the case.
        if (c.check)
            c.check(u);
        // An empty expectation means the consumed part of the input: "sip:h:" has used 5, so the
        // encoder must give "sip:h".
        EXPECT_EQ(r.encode(u), c.encoded.empty() ? c.in.substr(0, c.used) : c.encoded);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.trace(u).empty());
        EXPECT_FALSE(r.trace(u, 4096, false).empty());
    }
}

// These fail outright instead of ending early, since the fault lies in the scheme or the host,
// which a URI cannot do without. An unclosed "[" is such a case, while a bad parameter merely ends
// the URI.
TEST(SipGrammarUri, NotSipUris)
{
    UriRun r;
    for (const char* in : {"SIP:alice@proxy1", "Sip:x", "sip:@proxy1", "sip:[1::2::3]", "sip:[1:2", "sip:[12345::1]",
                           "sip:", "sips", "http://h", "sip:<h>", ""}) {
        if (*in == '\0')
            continue;   // the runtime refuses an empty input itself
        r.decode(in);
        EXPECT_FALSE(r.ok) << in;
        EXPECT_EQ(r.g->mErrNo, apErr_NOMATCH) << in;
    }
}

// 99999999999 does not fit in 32 bits, so the port is dropped and the URI ends after "sip:h". The
// decode succeeds although mErrNo holds the value error, so success must be judged by the return
// value. 70000 is accepted in the cases above.
TEST(SipGrammarUri, PortOverflowEndsTheUriBeforeTheColon)
{
    UriRun r;
    const FS_SipUri* u = r.decode("sip:h:99999999999");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.used(), 5u);
    EXPECT_EQ(r.g->mErrNo, apErr_VALUE);
    EXPECT_EQ(u->mHostPort.bit_mask, 0);
}

TEST(SipGrammarUri, TraceLayout)
{
    UriRun r;
    const FS_SipUri* u = r.decode("sip:alice@proxy1:5060;transport=tcp;method=BYE;x=1?subject=x&p=");
    ASSERT_TRUE(r.ok);
    // The opening line uses the names that trcSipUri gives to apTrcEntryOpen. Nesting adds two
    // blanks per level, enumerated values appear without a field name, and the header "p=" has no
    // mHvalue line because its value is absent.
    EXPECT_EQ(r.trace(u), "value SipUri ::\n"
                          "{\n"
                          "  SipBaseScheme_sip\n"
                          "  mUserInfo alice\n"
                          "  mHostPort {\n"
                          "    mHost {\n"
                          "      mHostName proxy1\n"
                          "    }\n"
                          "    mPort 5060\n"
                          "  }\n"
                          "  mUriPrms {\n"
                          "    mUriPrm {\n"
                          "      mTrspPrm {\n"
                          "        mTrsp {\n"
                          "          BasicTrsp_tcp\n"
                          "        }\n"
                          "      }\n"
                          "    }\n"
                          "    mUriPrm {\n"
                          "      mMethodPrm {\n"
                          "        mMethod {\n"
                          "          BM_BYE\n"
                          "        }\n"
                          "      }\n"
                          "    }\n"
                          "    mUriPrm {\n"
                          "      mOtherPrm {\n"
                          "        mPname x\n"
                          "        mPvalue 1\n"
                          "      }\n"
                          "    }\n"
                          "  }\n"
                          "  mHdrs {\n"
                          "    mHdr {\n"
                          "      mHname subject\n"
                          "      mHvalue x\n"
                          "    }\n"
                          "    mHdr {\n"
                          "      mHname p\n"
                          "    }\n"
                          "  }\n"
                          "}\n");
}

// The text is 53 octets long and encoding needs 54. The messages list the rules from the innermost
// outwards, which shows where the space ran out.
TEST(SipGrammarUri, OutputAreaBounds)
{
    const std::string in = "sip:alice@[2001:db8::1]:5060;transport=tcp;lr?x=1&y=2";
    UriRun r;
    const FS_SipUri* u = r.decode(in);
    ASSERT_TRUE(r.ok);

    // Every area too small fails cleanly with error 5 and the names of the
    // enclosing rules; one octet short of the text:
    for (xui16 room = 1; room < in.size(); ++room) {
        EXPECT_EQ(r.encode(u, room), "") << room;
        EXPECT_EQ(r.g->mErrNo, apErr_NOSPACE) << room;
        std::string err = r.g->mErrMsg;
        // "SipUri " is seven characters long. A message shorter than that would make the start
        // position wrap around and substr throw.
        EXPECT_EQ(err.substr(err.size() - 7), "SipUri ") << room << err;
    }
    r.encode(u, (xui16)(in.size() - 1));
    EXPECT_STREQ(r.g->mErrMsg, "[Buffer Space too small] Hdr Hdrs SipUri ");
    // All 53 octets fit here, but apEncEnd needs one more. It is called after the rule has
    // succeeded, so encSipUri adds no "SipUri " to the message.
    r.encode(u, (xui16)in.size());
    EXPECT_STREQ(r.g->mErrMsg, "[Enc Space too small] ");
    // The text up to and including "5060" takes only 28 octets, but 24 are used before the digits
    // and a ten-digit number would need 34.
    r.encode(u, 30);   // the port needs room for the longest number
    EXPECT_STREQ(r.g->mErrMsg, "[Buffer Space too small] HostPort SipUri ");
    // "sip:alice@" takes 10 octets, which leaves 2 for a host of 13 with its brackets.
    r.encode(u, 12);
    EXPECT_STREQ(r.g->mErrMsg, "[Buffer Space too small] Host HostPort SipUri ");
    EXPECT_EQ(r.encode(u, (xui16)(in.size() + 1)), in);

    const std::string full = r.trace(u);
    ASSERT_TRUE(r.ok);
    // The bound is inclusive, unlike that of the encode loop: an area of exactly the text length
    // has no room for the terminating NUL.
    for (xui16 room = 1; room <= full.size(); ++room) {
        EXPECT_EQ(r.trace(u, room), "") << room;
        EXPECT_EQ(r.g->mErrNo, apErr_NOSPACE) << room;
    }
    // The opening line alone is 16 octets, so apTrcEntryOpen fails before any rule is entered and
    // no rule name follows.
    r.trace(u, 10);
    EXPECT_STREQ(r.g->mErrMsg, "[Trace Space too small] ");
    // The first five lines take 70 octets and "    mHost {" with its newline another 12, so an
    // area of 80 ends inside that line.
    r.trace(u, 80);   // the "mHost {" line belongs to the host and port
    EXPECT_STREQ(r.g->mErrMsg, "[Trace Space too small] HostPort SipUri ");
    // The host's own line runs from octet 83 to 113, so an area of 100 ends inside it.
    r.trace(u, 100);   // the host's own line
    EXPECT_STREQ(r.g->mErrMsg, "[Trace Space too small] Host HostPort SipUri ");
}

// Encode and trace must both refuse a damaged value with the same message. The null list cases
// leave the presence bit set, so the list is expected but missing.
TEST(SipGrammarUri, BadChoicesAndNullLists)
{
    struct {
        std::function<void(FS_SipUri*)> spoil;
        const char*                     err;
        xui16                           errNo;
    } cases[] = {
        {[](FS_SipUri* v) { v->mHostPort.mHost.choice = 7; }, "[Host choice] Host HostPort SipUri ", apErr_NOSPACE},
        {[](FS_SipUri* v) { v->mSipBaseScheme = (FS_SipBaseScheme)5; }, "[SipUri choice] SipUri ", apErr_NOSPACE},
        {[](FS_SipUri* v) { v->mUriPrms->value.choice = 13; }, "[UriPrm choice] UriPrm UriPrms SipUri ",
         apErr_NOSPACE},
        {[](FS_SipUri* v) {
             // The decoded parameter is "x=1", an other parameter, so the outer choice has to be
             // changed first for the rules to reach the inner, invalid one.
             v->mUriPrms->value.choice = FS_UriPrm_mTrspPrm_chosen;
             v->mUriPrms->value.u.mTrspPrm.choice = 3;
         },
         "[Trsp choice] Trsp TrspPrm UriPrm UriPrms SipUri ", apErr_NOSPACE},
        {[](FS_SipUri* v) { v->mUriPrms = nullptr; }, "[uriPrms NULL] UriPrms SipUri ", apErr_NOMATCH},
        {[](FS_SipUri* v) { v->mHdrs = nullptr; }, "[hdrs NULL] Hdrs SipUri ", apErr_NOMATCH},
    };
    UriRun r;
    for (const auto& c : cases) {
        // Decoded afresh each round because spoil damages the value. The URI has a parameter and a
        // header, so that every spoil function finds the list it changes.
        FS_SipUri* u = r.decode("sip:alice@h;x=1?a=b");
        ASSERT_TRUE(r.ok);
        c.spoil(u);
        EXPECT_EQ(r.encode(u), "") << c.err;
        EXPECT_STREQ(r.g->mErrMsg, c.err);
        EXPECT_EQ(r.g->mErrNo, c.errNo) << c.err;
        EXPECT_EQ(r.trace(u), "") << c.err;
        EXPECT_STREQ(r.g->mErrMsg, c.err);
    }
}

// The first two arenas keep the full size but allow just 16 or 2 pointers; the last two keep 512
// pointers with total sizes of 2344 and 2184. Forty parameters exceed each of them.
TEST(SipGrammarUri, ArenaRefusalsFailWithError20)
{
    std::string many = "sip:alice@h";
    for (int i = 0; i < 40; ++i)
        many += ";p" + std::to_string(i) + "=v";
    struct {
        xui32 size, numOfPtr;
    } arenas[] = {{32768, 16}, {32768, 2}, {40 + 4 * 512 + 256, 512}, {40 + 4 * 512 + 96, 512}};
    for (const auto& a : arenas) {
        UriRun r(a.size, a.numOfPtr);
        r.decode(many);
        EXPECT_FALSE(r.ok) << a.size << "/" << a.numOfPtr;
        EXPECT_EQ(r.g->mErrNo, apErr_ARENAFULL) << a.size << "/" << a.numOfPtr;
    }
    // The same text decodes with the default arena, which shows that the refusals above come from
    // the arena and not from the input.
    UriRun r;
    r.decode(many);
    EXPECT_TRUE(r.ok);
}

TEST(SipGrammarUri, ParameterCharactersStopAt9998)
{
    UriRun r;
    const std::string head = "sip:h;p=";
    const FS_SipUri* u = r.decode(head + std::string(9998, 'v'));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.used(), head.size() + 9998);
    EXPECT_EQ(strlen(u->mUriPrms->value.u.mOtherPrm.mPvalue), 9998u);

    // One character too many is not an error: the value stops at the limit and the last "v" is
    // left unread.
    u = r.decode(head + std::string(9999, 'v'));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.used(), head.size() + 9998);

    // An escape is one element of three octets.
    u = r.decode(head + std::string(9997, 'v') + "%41%42");
    ASSERT_TRUE(r.ok);
    // 9997 characters and "%41" make 9998 elements, so "%42" is left over whole; the limit never
    // splits an escape.
    EXPECT_EQ(r.used(), head.size() + 9997 + 3);
}

// The runtime is called directly because the UriRun helpers allocate buffers and strings
// themselves, which would spoil the count.
TEST(SipGrammarUri, NoHeapAllocation)
{
    UriRun r;
    std::vector<xc8> enc(512), trc(4096);
    const std::string in = "sip:alice@proxy1:5060;transport=tcp;lr;method=MESSAGE?subject=x&priority=";
    ExactText t(in);
    // Taken after the run, both output areas and the input exist, so their own allocations are not
    // counted.
    long before = uTestAllocs();
    // Repeating the round also covers decoding into an arena that has been used and cleaned.
    for (int i = 0; i < 3; ++i) {
        genSlistClean(r.arena.get());
        void* out = nullptr;
        ASSERT_EQ(apGlbDecode(r.g, 0, t.get(), t.len(), r.arena.get(), &out), uTrue);
        // Set again each round, since the encoder may have moved it.
        xc8* p = enc.data();
        xui16 used = 0;
        ASSERT_EQ(apGlbEncode(r.g, 0, out, &p, &used, (xui16)enc.size()), uTrue);
        ASSERT_EQ(apGlbTrace(r.g, 0, out, trc.data(), (xui16)trc.size(), uFalse), uTrue);
    }
    EXPECT_EQ(uTestAllocs(), before);
}

}  // namespace
