// Method mapping, URI conversion both ways and the decode conversion of
// header values: texts are decoded by their grammar rule and converted into
// records pre-filled with a byte pattern, so stray writes and reads of
// absent members show.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "FS/SIP/SipCom/SipMsgCnvt.h"
#include "SipGrammarTestUtil.h"
#include "UAllocCountHooks.h"
#include "UDnsName.h"
#include "UTestSupport.h"

namespace {

using sipGramTest::Arena;
using sipGramTest::ExactText;
using sipGramTest::RuleRun;

// The byte differs from zero, from printable ASCII and from the small enum values used here, so a
// field still holding it stands out. Four of them make 0xA5A5A5A5, the value the number table in
// RawValues expects after a refusal.
constexpr xuc8 kFill = 0xA5;
const unsigned int kLev = LOG_MIN | LOG_DEB0 | LOG_DEB3;
const unsigned int kMod = MOD_APP | MOD_LIBPSM;

// Works on raw bytes, so T has to be a plain record that may be overwritten with memset. The size
// comes from T itself: passing the address of an array, as with a Call-ID value, covers the whole
// array, while passing a decayed pointer would cover one element.
template <typename T>
void fill(T* t)
{
    memset(static_cast<void*>(t), kFill, sizeof(T));
}

// True if all n bytes still hold the pattern; a single changed byte makes it false, and so does a
// field that was cleared to zero. With n equal to 0 it is trivially true.
bool untouched(const void* p, size_t n)
{
    const auto* b = static_cast<const xuc8*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != kFill)
            return false;
    return true;
}
// Takes the member itself, not a pointer to it, so that sizeof yields the full width of an array
// member such as a tag or a display name.
#define UNTOUCHED(field) untouched(&(field), sizeof(field))

// Decodes a header value by its selector's rule (or takes it raw) and runs
// the dispatcher on a record pre-filled with the pattern.
struct Conv {
    // Owns the structure that the last decode built. The conversion reads from it, so it has to
    // outlive the dispatcher call, and the next decode through the same run may replace it.
    RuleRun                    r;
    // Keeps the text of a value without a grammar rule alive while hv points into it. The next raw
    // value replaces it.
    std::unique_ptr<ExactText> raw;

    // Fills the record before converting, so after a refusal the caller can check that nothing was
    // written. The length handed on is exactly sizeof(T), which the dispatcher compares with the
    // size it expects for the selector.
    template <typename T>
    SipRtn get(SipMsgPDU pdu, const std::string& text, T* rec)
    {
        fill(rec);
        return getInto(pdu, text, rec, sizeof(T));
    }
    // Does not fill the record itself: a caller that comes here directly, as runHeaders does, has
    // to put the pattern in first and pass the exact record size rather than the size of its
    // buffer.
    SipRtn getInto(SipMsgPDU pdu, const std::string& text, void* rec, xui32 len)
    {
        xui16 rule = 0;
        // A selector without a grammar rule is one whose value is taken as plain text, for
        // instance Call-ID or Expires. Then the dispatcher expects a pointer and length pair
        // instead of a decoded structure.
        if (sipMsgUtilSipPDU2FS_PDU(pdu, &rule) != sipRtn_OK) {
            raw = std::make_unique<ExactText>(text);
            SipMsgHdrValue hv{raw->get(), (xui32)raw->mLen};
            return sipMsgFS_Value2SipValue(pdu, &hv, rec, len);
        }
        // A text the grammar refuses is a test failure here, not an expected result. So a
        // sipRtn_DecodeErr in the tables below comes from the conversion of a text that did
        // decode, for example a port of 70000.
        void* v = r.decode(rule, text);
        EXPECT_TRUE(r.ok) << "«" << text << "» does not decode: " << r.g->mErrNo;
        if (!r.ok)
            return sipRtn_Unknown;
        return sipMsgFS_Value2SipValue(pdu, v, rec, len);
    }
};

// --- Methods -------------------------------------------------------------------------

TEST(SipMsgCnvt, MethodMapping)
{
    // Walks the enum by number, which relies on the methods from REGISTER to PING having
    // consecutive values. Each one has to survive the trip to the FS form and back; back starts at
    // 0, which is no valid method, so a conversion that writes nothing is noticed.
    for (int m = sipMethod_REGISTER; m <= sipMethod_PING; ++m) {
        SCOPED_TRACE(m);
        FS_Method f{};
        ASSERT_EQ(sipMsgSipMethod2FS_Method((SipMethod)m, &f), sipRtn_OK);
        EXPECT_EQ(f.choice, FS_Method_mBaseMethod_chosen);
        SipMethod back = (SipMethod)0;
        ASSERT_EQ(sipMsgFS_Method2SipMethod(&f, &back), sipRtn_OK);
        EXPECT_EQ(back, m);
    }
    // Converting into a structure that already holds the same base method reports success and
    // leaves that method in place.
    FS_Method f{};
    f.u.mBaseMethod = FS_BM_PING;
    EXPECT_EQ(sipMsgSipMethod2FS_Method(sipMethod_PING, &f), sipRtn_OK);
    EXPECT_EQ(f.u.mBaseMethod, FS_BM_PING);

    ULogCapture log("sipcnvt", kLev, kMod);
    // A refused method still changes the target: choice goes from 2 to 1 while the base method
    // stays BYE. The choice is therefore set before the method is looked up, and a caller must not
    // use the structure after an error.
    for (SipMethod bad : {sipMethod_EXTENSION, (SipMethod)0}) {
        FS_Method g{};
        g.choice = 2;
        g.u.mBaseMethod = FS_BM_BYE;
        EXPECT_EQ(sipMsgSipMethod2FS_Method(bad, &g), sipRtn_UnknownType);
        EXPECT_EQ(g.choice, 1);
        EXPECT_EQ(g.u.mBaseMethod, FS_BM_BYE);
    }
    EXPECT_TRUE(log.has("sipMsgSipMethod2FS_Method : invalid method(16)"));

    struct Case {
        FS_Method in;
        SipRtn    rtn;
        SipMethod out;
    };
    // The FS structure points to the method text through a non-const pointer, so the test needs a
    // writable array rather than a string literal.
    static xc8 foo[] = "FOO";
    FS_Method ext{};
    ext.choice = FS_Method_mExtMethod_chosen;
    ext.u.mExtMethod = foo;
    // Takes a plain number so that values outside the enum, such as 18, can be put into the
    // structure too.
    auto base = [](xui32 v) {
        FS_Method b{};
        b.choice = 1;
        b.u.mBaseMethod = (FS_BaseMethod)v;
        return b;
    };
    // The base method is valid here and the choice is not, so the refusal can be put down to the
    // choice alone.
    FS_Method badChoice = base(FS_BM_BYE);
    badChoice.choice = 3;
    // COMET, DO and NONE exist as FS base methods but have no SipMethod of their own, so they
    // become EXTENSION with sipRtn_OK, just like a free-text method. An unknown base number and an
    // unknown choice give different errors, and both leave the output at the -1 it was given.
    const Case cases[] = {
        {base(FS_BM_COMET), sipRtn_OK, sipMethod_EXTENSION}, {base(FS_BM_DO), sipRtn_OK, sipMethod_EXTENSION},
        {base(FS_BM_NONE), sipRtn_OK, sipMethod_EXTENSION},  {ext, sipRtn_OK, sipMethod_EXTENSION},
        {base(18), sipRtn_NotSupport, (SipMethod)-1},        {badChoice, sipRtn_InternalErr, (SipMethod)-1},
    };
    for (const Case& c : cases) {
        FS_Method in = c.in;
        SipMethod out = (SipMethod)-1;
        EXPECT_EQ(sipMsgFS_Method2SipMethod(&in, &out), c.rtn);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_TRUE(log.has("sipMsgFS_Method2SipMethod :not supported type[18]"));
    EXPECT_TRUE(log.has("sipMsgFS_Method2SipMethod :unknown type[3]"));
}

// --- URI decode -------------------------------------------------------------------------

TEST(SipMsgCnvt, UriDecode)
{
    // A null check means that the return code alone is tested. Where a check is given it also runs
    // for refused texts, which is how the rows show that an oversized field was left unwritten.
    struct Case {
        std::string                          in;
        SipRtn                               rtn;
        std::function<void(const SipUri&)> check;
    };
    // 128 characters plus the terminator fill the display name's 129 bytes exactly, and one more
    // is refused. The 64-character host marks the limit of a transport address, which a URI host
    // may exceed: the table accepts 65 characters as well. The lambdas hold these strings by
    // reference, so they must live until the loop has run.
    const std::string host64(64, 'h'), name128(128, 'n');
    // DNS's bound on a name, and one past it.
    const std::string host253 = utDnsName(253), host254 = utDnsName(254);
    const Case cases[] = {
        {"sip:alice@example.com", sipRtn_OK,
         [](const SipUri& u) {
             EXPECT_EQ(u.mScheme, sipUriScheme_sip);
             EXPECT_STREQ(u.mDisplayName, "");
             EXPECT_STREQ(u.mUserInfo, "alice");
             EXPECT_EQ(u.mAddress.mHost.mType, sipHostType_Domain);
             EXPECT_STREQ(u.mAddress.mHost.mValue, "example.com");
             // Port 0 stands for a text without a port; the default port is not filled in by the
             // conversion.
             EXPECT_EQ(u.mAddress.mPort, 0);
             EXPECT_EQ(u.bit_mask, 0);
             // absent parameters keep what the caller's record held
             EXPECT_TRUE(UNTOUCHED(u.mTransport));
             EXPECT_TRUE(UNTOUCHED(u.mUser));
             EXPECT_TRUE(UNTOUCHED(u.mIotl));
         }},
        {"<sip:h;lr;transport=tcp;foo=bar;sigcomp-id=urn:uuid=\"0a1b\">", sipRtn_OK,
         [](const SipUri& u) {
             // Neither foo nor sigcomp-id sets a bit or causes an error. They are dropped with a
             // log line, which is checked after the loop, so a caller cannot tell from the record
             // that they were there.
             EXPECT_EQ(u.bit_mask, SipUri_lr_present | SipUri_transport_present);
             EXPECT_EQ(u.mTransport, sipProtocol_tcp);
             EXPECT_STREQ(u.mUserInfo, "");
             EXPECT_TRUE(UNTOUCHED(u.mMaddr));
         }},
        {"<sip:h;lr;lr>", sipRtn_Already, nullptr},
        {"sip:h;method=INVITE;method=BYE", sipRtn_Already, nullptr},
        {"sip:h;method=INVITE;transport=udp", sipRtn_OK,
         [](const SipUri& u) {
             // Without angle brackets the parameters still belong to the URI here, because the
             // text is decoded by the rule for a URI and not by that of a header. Both rows with a
             // repeated parameter end in sipRtn_Already, whether or not the values differ.
             EXPECT_EQ(u.bit_mask, SipUri_method_present | SipUri_transport_present);
             EXPECT_EQ(u.mMethod, sipMethod_INVITE);
             EXPECT_EQ(u.mTransport, sipProtocol_udp);
         }},
        {"sip:h;transport=quic", sipRtn_OK, [](const SipUri& u) { EXPECT_EQ(u.mTransport, sipProtocol_unspec); }},
        {"<sips:+1234@10.0.0.1:5061;user=phone;ttl=5;maddr=239.1.1.1;orig;iotl=homea-visiteda;comp=sigcomp>",
         sipRtn_OK,
         [](const SipUri& u) {
             EXPECT_EQ(u.mScheme, sipUriScheme_sips);
             EXPECT_EQ(u.mAddress.mHost.mType, sipHostType_IPv4);
             EXPECT_EQ(u.mAddress.mPort, 5061);
             // Six parameters give six bits. The parameters orig and comp=sigcomp are recorded by
             // their bit, while the other four also fill a field.
             EXPECT_EQ(u.bit_mask, SipUri_user_present | SipUri_ttl_present | SipUri_maddr_present |
                                       SipUri_orig_present | SipUri_iotl_present | SipUri_sigcomp_present);
             EXPECT_STREQ(u.mUser, "phone");
             EXPECT_EQ(u.mTtl, 5u);
             EXPECT_STREQ(u.mMaddr, "239.1.1.1");
             EXPECT_STREQ(u.mIotl, "homea-visiteda");
         }},
        {"tel:+4930123;phone-context=example.net", sipRtn_OK,
         [](const SipUri& u) {
             EXPECT_EQ(u.mScheme, sipUriScheme_tel);
             EXPECT_STREQ(u.mPhoneContext, "example.net");
         }},
        {"\"Bob\" <sip:[2001:db8::1]:65535;user=x>", sipRtn_OK,
         [](const SipUri& u) {
             // The quotes around the name and the brackets around the IPv6 address are not part of
             // the stored values. 65535 is the highest port accepted; 70000 and 4294967295 further
             // down pass the grammar and are refused by the conversion instead of being cut to 16
             // bits.
             EXPECT_STREQ(u.mDisplayName, "Bob");
             EXPECT_EQ(u.mAddress.mHost.mType, sipHostType_IPv6);
             EXPECT_STREQ(u.mAddress.mHost.mValue, "2001:db8::1");
             EXPECT_EQ(u.mAddress.mPort, 65535);
             EXPECT_STREQ(u.mUser, "x");
         }},
        {"\"" + name128 + "\" <sip:h>", sipRtn_OK, [&](const SipUri& u) { EXPECT_EQ(u.mDisplayName, name128); }},
        {"\"" + name128 + "n\" <sip:h>", sipRtn_BuffOverflow,
         [](const SipUri& u) { EXPECT_TRUE(UNTOUCHED(u.mDisplayName)); }},
        {"sip:" + host64, sipRtn_OK, [&](const SipUri& u) { EXPECT_EQ(u.mAddress.mHost.mValue, host64); }},
        {"sip:" + host64 + "h", sipRtn_OK, [&](const SipUri& u) { EXPECT_EQ(u.mAddress.mHost.mValue, host64 + "h"); }},
        {"<sip:u@" + host253 + ":5060;lr>", sipRtn_OK, [&](const SipUri& u) {
             // With the longest host allowed, the port behind it still has to be read correctly.
             // One character more gives sipRtn_BuffOverflow with the host field unwritten, not a
             // shortened name.
             EXPECT_EQ(u.mAddress.mHost.mValue, host253);
             EXPECT_EQ(u.mAddress.mHost.mType, sipHostType_Domain);
             EXPECT_EQ(u.mAddress.mPort, 5060);
         }},
        {"<sip:u@" + host254 + ":5060;lr>", sipRtn_BuffOverflow,
         [](const SipUri& u) { EXPECT_TRUE(UNTOUCHED(u.mAddress.mHost.mValue)); }},
        {"sip:" + std::string(129, 'u') + "@h", sipRtn_BuffOverflow, nullptr},
        {"mailto:a@b", sipRtn_NotSupport, nullptr},
        {"<http://www.example.com/x>", sipRtn_NotSupport, nullptr},
        {"sip:h:70000", sipRtn_DecodeErr, nullptr},
        {"<sip:h:4294967295>", sipRtn_DecodeErr, nullptr},
    };
    // One run serves all rows, so each row's structure has to be converted and checked before the
    // next decode.
    RuleRun r;
    ULogCapture log("sipcnvt", kLev, kMod);
    for (const Case& c : cases) {
        SCOPED_TRACE("«" + c.in.substr(0, 80) + "»");
        auto* fs = r.decode<FS_Uri>(FS_Uri_PDU, c.in);
        // Refused rows have to decode as well; otherwise their return code would say nothing about
        // the conversion.
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        SipUri u;
        // Filled anew for every row, since the untouched checks would otherwise see what an
        // earlier row had written.
        fill(&u);
        EXPECT_EQ(sipMsgFS_Uri2SipUri(fs, &u), c.rtn);
        if (c.check)
            c.check(u);
    }
    EXPECT_TRUE(log.has("sipMsgFS_UriPrm2SipUri : already SipUri_lr_present exit"));
    EXPECT_TRUE(log.has("sipMsgFS_UriPrm2SipUri : sipcomp-id parameter ignored"));
    EXPECT_TRUE(log.has("sipMsgFS_UriPrm2SipUri : not defined parameter(foo) ignored"));
    // The two length messages count differently. The display name counts the terminator, so 129
    // characters are reported as 130 against 129. The host message gives the bare length, 254
    // against 254, and refuses because no room is left for the terminator.
    EXPECT_TRUE(log.has("sipMsgFS_Uri2SipUri : DisplayName too long string(130) > max(129)"));
    EXPECT_TRUE(log.has("sipMsgFS_Host2SipHost : too long string(254) > max(254)")) << log.text();
    EXPECT_TRUE(log.has("sipMsgFS_AddrSpec2SipUri() : Not supported scheme(mailto)"));
    EXPECT_TRUE(log.has("port(70000)")) << log.text();

    SipUri u;
    // A null source is answered with a return code and a log line of its own, apart from the
    // errors for unsuitable content.
    EXPECT_EQ(sipMsgFS_Uri2SipUri(nullptr, &u), sipRtn_InvalParam);
    EXPECT_TRUE(log.has("sipMsgFS_Uri2SipUri : Invalid input. pUri is zero."));
}

// --- URI encode and merge ---------------------------------------------------------------

SipUri record(const char* host, xui16 bits)
{
    // Gives every optional field a valid value no matter what bits says. The bit mask alone then
    // decides what is encoded, and a field whose bit is clear would show up in the output if the
    // encoder looked at the value instead. The host is copied with strcpy and has to fit the field
    // with its terminator.
    SipUri u;
    fill(&u);
    // The members from here to the port have no presence bit and are read in any case, so they
    // must not keep the pattern. Empty strings stand for no display name and no user part, and 0
    // for no port.
    u.mScheme = sipUriScheme_sip;
    u.mDisplayName[0] = 0;
    u.mUserInfo[0] = 0;
    u.mAddress.mHost.mType = sipHostType_Domain;
    strcpy(u.mAddress.mHost.mValue, host);
    u.mAddress.mPort = 0;
    u.bit_mask = bits;
    u.mTransport = sipProtocol_tcp;
    strcpy(u.mUser, "x");
    u.mTtl = 7;
    u.mMethod = sipMethod_BYE;
    strcpy(u.mMaddr, "m.example");
    strcpy(u.mPhoneContext, "pc");
    strcpy(u.mIotl, "homea-homeb");
    return u;
}

TEST(SipMsgCnvt, UriEncodeAndMerge)
{
    // kUri and kHdr call the same function and differ in its last argument: kHdr keeps the angle
    // brackets even without parameters, giving <sip:h> where kUri gives sip:h. kReqUri goes
    // through the request URI function, whose results have neither brackets nor a display name.
    enum Form { kUri, kReqUri, kHdr };
    struct Case {
        const char* in;   // decoded first; null: a zero-filled structure
        SipUri      rec;
        Form        form;
        SipRtn      rtn;
        const char* out;
    };
    SipUri bob = record("h", 0);
    strcpy(bob.mDisplayName, "Bob");
    SipUri user = record("h", 0);
    strcpy(user.mUserInfo, "alice");
    user.mAddress.mPort = 5060;
    // The bit announces a method, but EXTENSION has no name that could be written, so the whole
    // conversion is refused. The record with an unspecified transport below fails for the same
    // reason.
    SipUri ext = record("h", SipUri_method_present);
    ext.mMethod = sipMethod_EXTENSION;
    SipUri other = record("h", SipUri_transport_present);
    other.mTransport = sipProtocol_unspec;
    // The record is merged into what was decoded. In the first row foo is unknown to the record
    // and stays, lr is known but its bit is clear and so it goes, ttl=3 becomes ttl=7 in its old
    // place, and user=x is added at the end. The row with 0x03FF sets ten bits and shows the order
    // in which new parameters are added. A sigcomp-id, which decoding ignores, makes the merge
    // fail when parameters are kept.
    const Case cases[] = {
        {"<sip:h;foo;lr;ttl=3>", record("h", SipUri_ttl_present | SipUri_user_present), kUri, sipRtn_OK,
         "<sip:h;foo;ttl=7;user=x>"},
        {"<sip:h;lr;maddr=a.b>", record("h", SipUri_transport_present), kUri, sipRtn_OK, "<sip:h;transport=tcp>"},
        {"<sip:h;iotl=a-b;lr>", record("h", SipUri_iotl_present | SipUri_lr_present), kUri, sipRtn_OK,
         "<sip:h;iotl=homea-homeb;lr>"},
        {"<sip:h;lr;foo>", record("h", 0), kHdr, sipRtn_OK, "<sip:h;foo>"},
        // the bare form is built afresh: what the name-addr held is gone
        {"<sip:h;lr;foo>", record("h", 0), kUri, sipRtn_OK, "sip:h"},
        {"<sip:h;lr;x=1?subject=a>", record("h", SipUri_lr_present), kUri, sipRtn_OK, "<sip:h;lr;x=1?subject=a>"},
        {"<sip:h;lr>", record("h", 0), kUri, sipRtn_OK, "sip:h"},
        {"<sip:h;sigcomp-id=urn:uuid=\"0a\";lr>", record("h", SipUri_lr_present), kUri, sipRtn_UnknownType, nullptr},
        {nullptr, record("h", 0x03FF), kUri, sipRtn_OK,
         "<sip:h;transport=tcp;user=x;ttl=7;method=BYE;maddr=m.example;lr;orig;phone-context=pc;iotl=homea-homeb;"
         "comp=sigcomp>"},
        {nullptr, record("h", 0), kHdr, sipRtn_OK, "<sip:h>"},
        {nullptr, bob, kUri, sipRtn_OK, "\"Bob\"<sip:h>"},
        {"\"Ann\" <sips:a@z:1;lr>", user, kUri, sipRtn_OK, "sip:alice@h:5060"},
        {"<sip:h>", record("h", SipUri_lr_present), kReqUri, sipRtn_OK, "sip:h;lr"},
        {"\"A\" <sip:h>", bob, kReqUri, sipRtn_OK, "sip:h"},
        {nullptr, ext, kUri, sipRtn_UnknownType, nullptr},
        {nullptr, other, kUri, sipRtn_UnknownType, nullptr},
    };
    RuleRun r;
    Arena work;
    ULogCapture log("sipcnvt", kLev, kMod);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in ? c.in : "(zero)");
        // The arena is cleaned at the start of each row, so whatever the merge put there for one
        // row has to be encoded within that row.
        genSlistClean(work.get());
        // Stands for a structure that holds nothing yet, so the same function is tested both for
        // building a URI and for changing one.
        FS_Uri zero{};
        FS_Uri* fs = &zero;
        if (c.in != nullptr) {
            fs = r.decode<FS_Uri>(FS_Uri_PDU, c.in);
            ASSERT_TRUE(r.ok);
        }
        // The table is const and the conversion takes a pointer to the record, so each row works
        // on its own copy.
        SipUri rec = c.rec;
        SipRtn rtn = c.form == kReqUri ? sipMsgReqUri2FS_Uri(&rec, work.get(), fs, uTrue)
                                       : sipMsgSipUri2FS_Uri(&rec, work.get(), fs, c.form == kHdr ? uTrue : uFalse);
        EXPECT_EQ(rtn, c.rtn);
        // After a refusal the structure may be partly changed, so it is not encoded.
        if (c.out != nullptr) {
            EXPECT_EQ(r.encode(FS_Uri_PDU, fs), c.out);
        }
    }
    EXPECT_TRUE(log.has("sipMsgSipUri2FS_AddrSpec : unknown parameter(10)"));
    EXPECT_TRUE(log.has("sipMsgSipMethod2FS_Method : invalid method(16)"));
    EXPECT_TRUE(log.has("sipMsgSipProtocol2FS_Trsp ; invalid protocol(1)"));
}

// The address of a From keeps its name-addr form once it has one; a bare one
// gets angle brackets as soon as the URI has parameters.
TEST(SipMsgCnvt, UriAddrFormFollowsTheStructure)
{
    // The tag belongs to the From header and has to survive while the URI changes. In the last row
    // the brackets are needed: without them lr would be read back as a parameter of the header and
    // not of the URI. The user part a disappears in all rows because the record has none.
    struct Case {
        const char* in;
        xui16       bits;
        const char* out;
    } cases[] = {
        {"<sip:a@h>;tag=1", 0, "<sip:h>;tag=1"},
        {"sip:a@h;tag=1", 0, "sip:h;tag=1"},
        {"sip:a@h;tag=1", SipUri_lr_present, "<sip:h;lr>;tag=1"},
    };
    RuleRun r;
    Arena work;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        genSlistClean(work.get());
        auto* ft = r.decode<FS_FromTo>(FS_FromTo_PDU, c.in);
        ASSERT_TRUE(r.ok);
        // With bits at 0 the record has no parameters, so the rows with 0 show that the form of
        // the output follows the decoded text and not the record.
        SipUri rec = record("h", c.bits);
        // The last argument does not ask for brackets, yet the first row keeps them: the form
        // already present in the structure counts.
        EXPECT_EQ(sipMsgSipUri2FS_UriAddr(&rec, work.get(), &ft->mUriAddr, uFalse), sipRtn_OK);
        EXPECT_EQ(r.encode(FS_FromTo_PDU, ft), c.out);
    }
}

// A URI's host reaches a transport address, which holds 64 characters,
// whole or not at all: a cut name would be another peer's.
TEST(SipMsgCnvt, AUriHostGoesIntoATransportAddressWholeOrNotAtAll)
{
    // The lengths surround the limit of 64 and end at 253, the longest name a URI host accepts.
    for (size_t len : {6, 63, 64, 65, 195, 253}) {
        SCOPED_TRACE(len);
        // Zeroed first because the memcpy below brings no terminator; the byte after the name
        // supplies it.
        SipUriHost from{};
        from.mType = sipHostType_Domain;
        const std::string name = utDnsName(len);
        memcpy(from.mValue, name.data(), len);
        // Starts with a complete address of another type. After a refusal both the type and the
        // text must be the old ones, since a new type with an old value would describe a host
        // nobody named.
        SipHost to{};
        to.mType = sipHostType_IPv4;
        strcpy(to.mValue, "10.0.0.1");
        EXPECT_EQ(sipHostFit(from, &to), len <= 64);
        if (len <= 64) {
            EXPECT_EQ(to.mType, sipHostType_Domain);
            EXPECT_EQ(std::string(to.mValue), name);
        } else {
            EXPECT_EQ(to.mType, sipHostType_IPv4);
            EXPECT_STREQ(to.mValue, "10.0.0.1");
        }
    }
    SipAddress a{};
    a.mHost.mType = sipHostType_IPv6;
    memset(a.mHost.mValue, 'x', sizeof(a.mHost.mValue)); // no NUL: read within the field
    a.mPort = 5070;
    SipHostPort w;
    // Filled with y so that a missing terminator shows: the comparison below would then find more
    // than the 64 characters of x.
    memset(&w, 'y', sizeof(w));
    // The widening direction has no result to check, because every transport host fits into the
    // larger URI host. What matters is that the copy stops at the end of a source without
    // terminator and ends the target itself.
    sipHostWiden(a, &w);
    EXPECT_EQ(w.mHost.mType, sipHostType_IPv6);
    EXPECT_EQ(std::string(w.mHost.mValue), std::string(64, 'x'));
    EXPECT_EQ(w.mPort, 5070);
}

TEST(SipMsgCnvt, HostEncodeErrors)
{
    Arena work;
    ULogCapture log("sipcnvt", kLev, kMod);
    SipHostPort a{};
    // An unspecified type and a number outside the enum are told apart here: the first gives
    // sipRtn_InvalParam, the second sipRtn_UnknownType. The function for a host alone, tested
    // below, answers sipRtn_UnknownType for the unspecified type too, so callers cannot expect the
    // same code from both.
    a.mHost.mType = sipHostType_unspec;
    FS_HostPort hp{};
    EXPECT_EQ(sipMsgSipAddress2FS_HostPort(&a, work.get(), &hp), sipRtn_InvalParam);
    EXPECT_TRUE(log.has("sipMsgSipAddress2FS_HostPort : not specified"));
    a.mHost.mType = (SipHostType)9;
    EXPECT_EQ(sipMsgSipAddress2FS_HostPort(&a, work.get(), &hp), sipRtn_UnknownType);

    SipUriHost h{};
    h.mType = sipHostType_unspec;
    FS_Host fh{};
    EXPECT_EQ(sipMsgSipHost2FS_Host(&h, work.get(), &fh), sipRtn_UnknownType);
    EXPECT_TRUE(log.has("sipMsgSipHost2FS_Host : invalid value. sipHostType_unspec"));
    // The address is stored without brackets in both forms, so the text passes through unchanged.
    h.mType = sipHostType_IPv6;
    strcpy(h.mValue, "::1");
    EXPECT_EQ(sipMsgSipHost2FS_Host(&h, work.get(), &fh), sipRtn_OK);
    EXPECT_EQ(fh.choice, FS_Host_mIpv6literal_chosen);
    EXPECT_STREQ(fh.u.mIpv6literal, "::1");

    // An exhausted arena is refused, never written past.
    Arena tiny(40 + 4 * 1 + 8, 1);
    // The name has 31 characters and needs 32 bytes with its terminator, which is the size the log
    // line reports. The arena cannot supply them, and the conversion returns sipRtn_NotAlloc.
    SipUri rec = record("a-rather-long-host-name.example", 0);
    FS_Uri fs{};
    EXPECT_EQ(sipMsgSipUri2FS_Uri(&rec, tiny.get(), &fs, uFalse), sipRtn_NotAlloc);
    EXPECT_TRUE(log.has("sipMsgSipAddress2FS_HostPort : fsHost->u.mHostName memory alloc(32) fail."));

    // The FS display name takes 256 characters, twice what the SipUri record can hold. The text of
    // 257 is refused as a whole, and after pop_back the same string just fits.
    std::string dn(257, 'd');
    FS_DisplayName fdn{};
    EXPECT_EQ(sipMsgStr2FS_DisplayName(dn.data(), work.get(), &fdn), sipRtn_BuffOverflow);
    dn.pop_back();
    EXPECT_EQ(sipMsgStr2FS_DisplayName(dn.data(), work.get(), &fdn), sipRtn_OK);
    EXPECT_EQ(fdn.u.mQStr.length, 256);
}

// --- Dispatcher and raw values -------------------------------------------------------------

TEST(SipMsgCnvt, DispatcherChecksTheRecordFirst)
{
    RuleRun r;
    auto* fs = r.decode(FS_FromTo_PDU, "<sip:a@h>;tag=1");
    ASSERT_TRUE(r.ok);
    SipFromTo v;
    fill(&v);
    // One byte too few is enough for a refusal, and it comes before anything is written. The size
    // check is what keeps a caller with the wrong record type from having memory behind its record
    // overwritten.
    EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_From, fs, &v, sizeof(v) - 1), sipRtn_BadArg);
    EXPECT_TRUE(untouched(&v, sizeof(v)));
    // Selector 0 and sipMsgPDU_Max lie just outside the valid range at either end. They are an
    // internal error, unlike a wrong size or a null pointer.
    EXPECT_EQ(sipMsgFS_Value2SipValue((SipMsgPDU)0, fs, &v, sizeof(v)), sipRtn_InternalErr);
    EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_Max, fs, &v, sizeof(v)), sipRtn_InternalErr);
    EXPECT_TRUE(untouched(&v, sizeof(v)));
    EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_From, fs, nullptr, sizeof(v)), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_From, nullptr, &v, sizeof(v)), sipRtn_InvalParam);
    // The same arguments with nothing spoiled succeed, so each refusal above was caused by the one
    // argument that was changed.
    EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_From, fs, &v, sizeof(v)), sipRtn_OK);
}

TEST(SipMsgCnvt, RawValues)
{
    Conv c;
    SipCallIdValue id;
    // 128 characters and the terminator fill the 129 bytes of the value. The next text needs 130,
    // which is the figure in the log line, and is refused without storing a cut Call-ID that could
    // match another dialog.
    EXPECT_EQ(c.get(sipMsgPDU_CallId, std::string(128, 'c'), &id), sipRtn_OK);
    EXPECT_EQ(std::string(id), std::string(128, 'c'));
    ULogCapture log("sipcnvt", kLev, kMod);
    EXPECT_EQ(c.get(sipMsgPDU_CallId, std::string(129, 'c'), &id), sipRtn_BuffOverflow);
    EXPECT_TRUE(untouched(id, sizeof(id)));
    EXPECT_TRUE(log.has("sipMsgFS_Value2Str : too long string(130) > max(129)"));

    // Reading stops at the first character that is no digit, so "  12abc" gives 12, and a text
    // without digits gives 0 with sipRtn_OK. Values beyond 32 bits stay at 4294967295 instead of
    // wrapping round: 4294967296 would otherwise become 0. A negative number is refused, though -0
    // passes. Texts of 32 characters are still read and 33 are too long. In refused rows the
    // expected output is the fill pattern.
    struct Case {
        std::string in;
        SipRtn      rtn;
        xui32       out;
    } cases[] = {
        {"3600", sipRtn_OK, 3600},
        {"  12abc", sipRtn_OK, 12},
        {"\t7", sipRtn_OK, 7},
        {"abc", sipRtn_OK, 0},
        {"", sipRtn_OK, 0},
        {"4294967295", sipRtn_OK, 4294967295u},
        {"4294967296", sipRtn_OK, 4294967295u},
        {"99999999999", sipRtn_OK, 4294967295u},
        {std::string(32, '9'), sipRtn_OK, 4294967295u},
        {"+5", sipRtn_OK, 5},
        {"-0", sipRtn_OK, 0},
        {"-1", sipRtn_DecodeErr, 0xA5A5A5A5u},
        {std::string(33, '1'), sipRtn_BuffOverflow, 0xA5A5A5A5u},
    };
    // Expires and Content-Length have to treat the same text alike, so the whole table runs
    // through both selectors.
    for (SipMsgPDU pdu : {sipMsgPDU_Expires, sipMsgPDU_ContLength}) {
        for (const Case& k : cases) {
            SCOPED_TRACE("«" + k.in + "»");
            xui32 v;
            EXPECT_EQ(c.get(pdu, k.in, &v), k.rtn);
            EXPECT_EQ(v, k.out);
        }
    }
    EXPECT_TRUE(log.has("sipMsgFS_Value2Int: too long number(" + std::string(33, '1') + ")"));
}

// --- Header values ---------------------------------------------------------------------

struct HdrCase {
    // Besides choosing the conversion, the selector fixes the record type: runHeaders derives the
    // size from it, and the check has to read the record as that same type.
    SipMsgPDU                         pdu;
    std::string                       in;
    SipRtn                            rtn;
    std::function<void(const void*)> check;
};

// Lets rows with different record types share one table by hiding the type behind a const void
// pointer. The cast back is unchecked, so T has to be the type that runHeaders assumes for the
// row's selector; a mismatch compiles and reads the wrong layout.
template <typename T>
std::function<void(const void*)> as(std::function<void(const T&)> f)
{
    return [f](const void* p) { f(*static_cast<const T*>(p)); };
}

// Runs a table; every record is pre-filled with the pattern.
void runHeaders(const std::vector<HdrCase>& cases)
{
    Conv c;
    // One buffer serves all record types, so it has to be aligned for them and at least as large
    // as the biggest. The length passed on is that of the actual record, because the dispatcher is
    // given an exact size.
    alignas(8) xc8 rec[1024];
    for (const HdrCase& k : cases) {
        SCOPED_TRACE(std::string(STR_SipMsgPDU(k.pdu)) + " «" + k.in.substr(0, 80) + "»");
        xui32 len = 0;
        // A selector used in a table needs its record size here. One that is missing ends the
        // whole table through FAIL, so the rows after it would not run. Route and Record-Route use
        // a bare SipUri, which leaves no place for parameters behind the address.
        switch (k.pdu) {
        case sipMsgPDU_StartLine: len = sizeof(SipStartLineValue); break;
        case sipMsgPDU_To:
        case sipMsgPDU_From: len = sizeof(SipFromTo); break;
        case sipMsgPDU_Via: len = sizeof(SipViaValue); break;
        case sipMsgPDU_CSeq: len = sizeof(SipCSeqValue); break;
        case sipMsgPDU_Contact: len = sizeof(SipContactValue); break;
        case sipMsgPDU_Route:
        case sipMsgPDU_RecRoute: len = sizeof(SipUri); break;
        case sipMsgPDU_WwwAuthenticate:
        case sipMsgPDU_ProxyAuthenticate: len = sizeof(SipDigestChallenge); break;
        case sipMsgPDU_Authorization:
        case sipMsgPDU_ProxyAuthorization: len = sizeof(SipDigestCredential); break;
        case sipMsgPDU_ContType: len = sizeof(SipContTypeValue); break;
        case sipMsgPDU_RAck: len = sizeof(SipRAckValue); break;
        case sipMsgPDU_Event:
        case sipMsgPDU_event: len = sizeof(SipEventValue); break;
        case sipMsgPDU_SubState: len = sizeof(SipSubStateValue); break;
        case sipMsgPDU_Date: len = sizeof(SipDateValue); break;
        case sipMsgPDU_Reason: len = sizeof(SipReasonValue); break;
        default: FAIL();
        }
        // Refilled for each row so that members written by the previous one do not pass as written
        // or hide a missing write.
        memset(rec, kFill, sizeof(rec));
        // Each row writes its own lines.
        uLogSiteRestart();
        EXPECT_EQ(c.getInto(k.pdu, k.in, rec, len), k.rtn);
        if (k.check)
            k.check(rec);
    }
}

TEST(SipMsgCnvt, StartLineCSeqRAck)
{
    using SL = SipStartLineValue;
    runHeaders({
        {sipMsgPDU_StartLine, "SIP/2.0 180 Ringing", sipRtn_OK, as<SL>([](const SL& v) {
             // The choice tells the two kinds of start line apart: 1 is a request and 2 a
             // response. An empty reason phrase, as in the next row, is accepted and stored as an
             // empty string. A version other than SIP/2.0 is refused even if it differs in case
             // alone, although the grammar lets it through.
             EXPECT_EQ(v.choice, 2);
             EXPECT_EQ(v.u.mResponse.mStatusCode, 180);
             EXPECT_STREQ(v.u.mResponse.mReason, "Ringing");
         })},
        {sipMsgPDU_StartLine, "SIP/2.0 180 ", sipRtn_OK, as<SL>([](const SL& v) {
             EXPECT_EQ(v.choice, 2);
             EXPECT_STREQ(v.u.mResponse.mReason, "");
         })},
        {sipMsgPDU_StartLine, "sip/2.0 200 OK", sipRtn_NotSupport, nullptr},
        {sipMsgPDU_StartLine, "INVITE sip:b@h SIP/2.1", sipRtn_NotSupport, nullptr},
        {sipMsgPDU_StartLine, "FOO sip:b@h;lr SIP/2.0", sipRtn_OK, as<SL>([](const SL& v) {
             EXPECT_EQ(v.choice, 1);
             // For a method without a SipMethod of its own, the name is kept in mExt and announced
             // by the ext bit. The lr belongs to the request URI, since a request line has no
             // parameters of its own.
             EXPECT_EQ(v.u.mRequest.mMethod, sipMethod_EXTENSION);
             EXPECT_EQ(v.u.mRequest.bit_mask, SipRequestLine_ext_present);
             EXPECT_STREQ(v.u.mRequest.mExt, "FOO");
             EXPECT_STREQ(v.u.mRequest.mUri.mDisplayName, "");
             EXPECT_EQ(v.u.mRequest.mUri.bit_mask, SipUri_lr_present);
         })},
        {sipMsgPDU_StartLine, "COMET sip:b@h SIP/2.0", sipRtn_OK, as<SL>([](const SL& v) {
             // COMET is a base method in the FS form, so it carries no text. The result is
             // EXTENSION without the ext bit, and mExt holds nothing usable: a reader has to check
             // the bit before looking at the name.
             EXPECT_EQ(v.u.mRequest.mMethod, sipMethod_EXTENSION);
             EXPECT_EQ(v.u.mRequest.bit_mask, 0);
             EXPECT_TRUE(UNTOUCHED(v.u.mRequest.mExt));
         })},
        {sipMsgPDU_StartLine, "REGISTER sip:ims.example SIP/2.0", sipRtn_OK, as<SL>([](const SL& v) {
             EXPECT_EQ(v.u.mRequest.mMethod, sipMethod_REGISTER);
             EXPECT_STREQ(v.u.mRequest.mUri.mAddress.mHost.mValue, "ims.example");
         })},
        {sipMsgPDU_StartLine, std::string(33, 'X') + " sip:b@h SIP/2.0", sipRtn_BuffOverflow, nullptr},
        {sipMsgPDU_StartLine, "INVITE tel:+1;phone-context=" + std::string(129, 'p') + " SIP/2.0",
         sipRtn_BuffOverflow, nullptr},
        {sipMsgPDU_CSeq, "4711 INVITE", sipRtn_OK, as<SipCSeqValue>([](const SipCSeqValue& v) {
             EXPECT_EQ(v.mCount, 4711u);
             EXPECT_EQ(v.mMethod, sipMethod_INVITE);
             EXPECT_EQ(v.bit_mask, 0);
             EXPECT_TRUE(UNTOUCHED(v.mExt));
         })},
        {sipMsgPDU_CSeq, "1 X-NEW", sipRtn_OK, as<SipCSeqValue>([](const SipCSeqValue& v) {
             // CSeq follows the same rule as the request line: a name unknown to the grammar is
             // stored with its bit, while DO in the next row becomes EXTENSION without a name.
             EXPECT_EQ(v.mMethod, sipMethod_EXTENSION);
             EXPECT_EQ(v.bit_mask, SipCSeqValue_ext_present);
             EXPECT_STREQ(v.mExt, "X-NEW");
         })},
        {sipMsgPDU_CSeq, "1 DO", sipRtn_OK, as<SipCSeqValue>([](const SipCSeqValue& v) {
             EXPECT_EQ(v.mMethod, sipMethod_EXTENSION);
             EXPECT_EQ(v.bit_mask, 0);
         })},
        {sipMsgPDU_RAck, "776 1 X-NEW", sipRtn_OK, as<SipRAckValue>([](const SipRAckValue& v) {
             // The first number is that of the reliable response and the second the CSeq it
             // belongs to; different numbers make sure the two are not swapped.
             EXPECT_EQ(v.mRSeq, 776u);
             EXPECT_EQ(v.mCSeq, 1u);
             EXPECT_EQ(v.mMethod, sipMethod_EXTENSION);
         })},
        {sipMsgPDU_RAck, "1 2 PRACK", sipRtn_OK,
         as<SipRAckValue>([](const SipRAckValue& v) { EXPECT_EQ(v.mMethod, sipMethod_PRACK); })},
    });
}

TEST(SipMsgCnvt, NameAddrHeadersViaAndContentType)
{
    using FT = SipFromTo;
    using CV = SipContactValue;
    using VV = SipViaValue;
    // Has to exist before the table runs, because the messages checked at the end are written
    // while the rows are converted.
    ULogCapture log("sipcnvt", kLev, kMod);
    runHeaders({
        {sipMsgPDU_From, "\"A\" <sip:a@h>;tag=1;x=y;tag=2", sipRtn_OK, as<FT>([](const FT& v) {
             // A repeated tag is not an error: the last one wins, here 2 over 1, and x=y is
             // skipped. This differs from a repeated Via branch or Contact q further down, which
             // end with sipRtn_Already.
             EXPECT_STREQ(v.mUri.mDisplayName, "A");
             EXPECT_EQ(v.bit_mask, SipFromTo_tag_present);
             EXPECT_STREQ(v.mTag, "2");
         })},
        {sipMsgPDU_To, "sip:a@h", sipRtn_OK, as<FT>([](const FT& v) {
             EXPECT_EQ(v.bit_mask, 0);
             EXPECT_EQ(v.mUri.bit_mask, 0);
             EXPECT_TRUE(UNTOUCHED(v.mTag));
         })},
        {sipMsgPDU_To, "<sip:a@h>;tag=" + std::string(64, 't'), sipRtn_OK, nullptr},
        {sipMsgPDU_To, "<sip:a@h>;tag=" + std::string(65, 't'), sipRtn_BuffOverflow,
         as<FT>([](const FT& v) { EXPECT_TRUE(UNTOUCHED(v.mTag)); })},
        {sipMsgPDU_From, "<sip:a@h:65536>", sipRtn_DecodeErr, nullptr},
        {sipMsgPDU_Via, "SIP/2.0/TCP h1:5060;branch=z9hG4bK1;x;received=10.0.0.1;rport", sipRtn_OK,
         as<VV>([](const VV& v) {
             EXPECT_EQ(v.mSentProtocol, sipProtocol_tcp);
             EXPECT_STREQ(v.mSentBy.mHost.mValue, "h1");
             EXPECT_EQ(v.mSentBy.mPort, 5060);
             // An rport without a value sets its bit and leaves the port at 0. That is how a
             // request for the port looks, and it has to stay distinguishable from a Via with no
             // rport, where the bit is clear.
             EXPECT_EQ(v.bit_mask, SipViaValue_branch_present | SipViaValue_received_present | SipViaValue_rport_present);
             EXPECT_STREQ(v.mBranch, "z9hG4bK1");
             EXPECT_STREQ(v.mReceived, "10.0.0.1");
             EXPECT_EQ(v.mRPort, 0);
             EXPECT_TRUE(UNTOUCHED(v.mTtl));
             EXPECT_TRUE(UNTOUCHED(v.mMaddr));
         })},
        {sipMsgPDU_Via, "SIP/2.0/UDP [::1];ttl=3;maddr=224.0.0.1;rport=5070", sipRtn_OK, as<VV>([](const VV& v) {
             EXPECT_EQ(v.mSentBy.mHost.mType, sipHostType_IPv6);
             // The port in the sent-by part and the one in rport are separate: the first is 0
             // because none is given, the second is 5070.
             EXPECT_EQ(v.mSentBy.mPort, 0);
             EXPECT_EQ(v.mTtl, 3u);
             EXPECT_STREQ(v.mMaddr, "224.0.0.1");
             EXPECT_EQ(v.mRPort, 5070);
         })},
        {sipMsgPDU_Via, "SIP/2.0/XYZ h", sipRtn_OK,
         as<VV>([](const VV& v) { EXPECT_EQ(v.mSentProtocol, sipProtocol_unspec); })},
        {sipMsgPDU_Via, "SIP/2.0/UDP h;branch=a;branch=b", sipRtn_Already, nullptr},
        {sipMsgPDU_Via, "SIP/2.0/UDP h:65536", sipRtn_DecodeErr, nullptr},
        {sipMsgPDU_Via, "SIP/2.0/UDP h;rport=70000", sipRtn_DecodeErr, nullptr},
        {sipMsgPDU_Via, "SIP/2.0/UDP h;branch=" + std::string(129, 'b'), sipRtn_BuffOverflow, nullptr},
        {sipMsgPDU_Via, "SIP/2.0/UDP " + utDnsName(253) + ":5070;branch=z9hG4bK1", sipRtn_OK, as<VV>([](const VV& v) {
             // The Via host has the same limit as a URI host, 253 characters, and 254 are refused
             // with sipRtn_BuffOverflow.
             EXPECT_EQ(v.mSentBy.mHost.mValue, utDnsName(253));
             EXPECT_EQ(v.mSentBy.mPort, 5070);
         })},
        {sipMsgPDU_Via, "SIP/2.0/UDP " + utDnsName(254) + ";branch=z9hG4bK1", sipRtn_BuffOverflow, nullptr},
        {sipMsgPDU_Contact, "*", sipRtn_OK, as<CV>([](const CV& v) {
             // The star has no address, but the members of the URI that have no presence bit are
             // still set to unspecified, empty or 0. Code that reads the URI without looking at
             // mSTAR first therefore finds defined values and not leftovers. The optional members
             // stay as they were.
             EXPECT_EQ(v.mSTAR, uTrue);
             EXPECT_EQ(v.bit_mask, 0);
             EXPECT_EQ(v.mUri.mScheme, sipUriScheme_unspec);
             EXPECT_STREQ(v.mUri.mDisplayName, "");
             EXPECT_STREQ(v.mUri.mUserInfo, "");
             EXPECT_EQ(v.mUri.mAddress.mHost.mType, sipHostType_unspec);
             EXPECT_STREQ(v.mUri.mAddress.mHost.mValue, "");
             EXPECT_EQ(v.mUri.mAddress.mPort, 0);
             EXPECT_EQ(v.mUri.bit_mask, 0);
             EXPECT_TRUE(UNTOUCHED(v.mQ));
             EXPECT_TRUE(UNTOUCHED(v.mExpires));
         })},
        {sipMsgPDU_Contact, "<sip:a@10.1.2.3:5060;transport=tcp>;q=0.7;+sip.instance=\"<urn:x>\";expires=3600",
         sipRtn_OK, as<CV>([](const CV& v) {
             EXPECT_EQ(v.mSTAR, uFalse);
             // Brackets decide where a parameter goes: transport stands inside and lands in the
             // URI, q and expires stand outside and land in the contact. The instance parameter is
             // dropped with a log line.
             EXPECT_EQ(v.mUri.mTransport, sipProtocol_tcp);
             EXPECT_EQ(v.bit_mask, SipContactValue_q_present | SipContactValue_expires_present);
             EXPECT_FLOAT_EQ(v.mQ, 0.7f);
             EXPECT_EQ(v.mExpires, 3600u);
         })},
        {sipMsgPDU_Contact, "<sip:a@h>;q=0.5;q=1", sipRtn_Already, nullptr},
        {sipMsgPDU_Route, "<sip:p1.example;lr>;x=1", sipRtn_OK, as<SipUri>([](const SipUri& v) {
             // The x=1 behind the brackets belongs to the header and is lost, since the record is
             // the URI alone.
             EXPECT_EQ(v.bit_mask, SipUri_lr_present);
             EXPECT_STREQ(v.mAddress.mHost.mValue, "p1.example");
         })},
        {sipMsgPDU_RecRoute, "<sip:p2.example:5080>", sipRtn_OK,
         as<SipUri>([](const SipUri& v) { EXPECT_EQ(v.mAddress.mPort, 5080); })},
        {sipMsgPDU_ContType, "application/sdp;charset=x", sipRtn_OK,
         as<SipContTypeValue>([](const SipContTypeValue& v) {
             // Parameters of the content type, here charset, are not carried over. Type and
             // subtype are stored apart and without the slash; a subtype of 32 characters is
             // accepted and one of 33 is refused.
             EXPECT_STREQ(v.mType, "application");
             EXPECT_STREQ(v.mSubType, "sdp");
         })},
        {sipMsgPDU_ContType, "application/" + std::string(32, 's'), sipRtn_OK, nullptr},
        {sipMsgPDU_ContType, "application/" + std::string(33, 's'), sipRtn_BuffOverflow,
         as<SipContTypeValue>([](const SipContTypeValue& v) { EXPECT_TRUE(UNTOUCHED(v.mSubType)); })},
    });
    EXPECT_TRUE(log.has("sipMsgFS_ViaValue2SipViaValue : already SipViaValue_branch_present exit"));
    EXPECT_TRUE(log.has("sipMsgFS_ContactValue2SipContactValue : already SipContactValue_q_present exit"));
    EXPECT_TRUE(log.has("sipMsgFS_ContactValue2SipContactValue : extension parameter(+sip.instance) ignored"));
    // 65 characters and the terminator make the 66 in this message. The subtype message below
    // prints the text itself and gives the array size, 33, as its limit.
    EXPECT_TRUE(log.has("sipMsgFS_FromTo2SipFromTo : too long tag(66) > max(65)"));
    EXPECT_TRUE(log.has("sipMsgFS_ViaValue2SipViaValue : port(70000)")) << log.text();
    EXPECT_TRUE(log.has("sipMsgFS_ContTypeValue2SipContTypeValue : subtype(" + std::string(33, 's') +
                        ") too long. max(33)"));
}

TEST(SipMsgCnvt, Digest)
{
    using CH = SipDigestChallenge;
    using CR = SipDigestCredential;
    // Both parameters a challenge cannot do without, so that each row can add just the one it is
    // about.
    const std::string rn = "realm=\"r\", nonce=\"n\"";
    ULogCapture log("sipcnvt", kLev, kMod);
    runHeaders({
        {sipMsgPDU_WwwAuthenticate, "Digest " + rn + ", qop=\"auth,auth-int,x\"", sipRtn_OK, as<CH>([](const CH& v) {
             EXPECT_STREQ(v.mRealm, "r");
             EXPECT_STREQ(v.mNonce, "n");
             // Realm and nonce are mandatory and have no bit; qops is the one optional part here.
             // The unknown x behind two known values is dropped and the count is 2. In the next
             // row x comes first, and the challenge is refused with a count of 0, although auth
             // follows.
             EXPECT_EQ(v.bit_mask, SipDigestChallenge_qops_present);
             EXPECT_EQ(v.mQops.mNum, 2);
             EXPECT_EQ(v.mQops.mQop[0], digestQop_auth);
             EXPECT_EQ(v.mQops.mQop[1], digestQop_auth_int);
             EXPECT_TRUE(UNTOUCHED(v.mDomain));
         })},
        {sipMsgPDU_WwwAuthenticate, "Digest " + rn + ", qop=\"x,auth\"", sipRtn_NotSupport,
         as<CH>([](const CH& v) { EXPECT_EQ(v.mQops.mNum, 0); })},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\"", sipRtn_DecodeErr, nullptr},
        {sipMsgPDU_ProxyAuthenticate, "Digest x=1", sipRtn_DecodeErr, nullptr},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"a\", " + rn, sipRtn_OK,
         as<CH>([](const CH& v) { EXPECT_STREQ(v.mRealm, "r"); })},
        {sipMsgPDU_WwwAuthenticate, "Digest " + rn + ", domain=\"a\", domain=\"b\"", sipRtn_Already, nullptr},
        {sipMsgPDU_WwwAuthenticate, "Digest " + rn + ", stale=false", sipRtn_OK, as<CH>([](const CH& v) {
             // The bit says that stale was given and the member says what its value was, so
             // stale=false sets the bit. A reader has to test both.
             EXPECT_EQ(v.bit_mask, SipDigestChallenge_stale_present);
             EXPECT_EQ(v.mIsStale, uFalse);
         })},
        {sipMsgPDU_WwwAuthenticate, "Digest " + rn + ", stale=TRUE, algorithm=AKAv1-MD5, opaque=\"o\", ik=\"01\", "
                                                     "ck=\"02\", x=y",
         sipRtn_OK, as<CH>([](const CH& v) {
             EXPECT_EQ(v.mIsStale, uTrue);
             EXPECT_EQ(v.mAlgorithm, digestAlg_AKAv1_MD5);
             EXPECT_STREQ(v.mOpaque, "o");
             EXPECT_STREQ(v.mIK, "01");
             EXPECT_STREQ(v.mCK, "02");
             // Five bits for stale, algorithm, opaque, ik and ck; the unknown x=y adds none. The
             // value TRUE shows that stale is compared without regard to case, and the row with
             // md5 further down shows the same for algorithm names.
             EXPECT_EQ(v.bit_mask, 0x0001 | 0x0004 | 0x0008 | 0x0020 | 0x0040);
         })},
        {sipMsgPDU_WwwAuthenticate, "Digest " + rn + ", algorithm=SHA-256", sipRtn_NotSupport, nullptr},
        {sipMsgPDU_WwwAuthenticate, "Digest " + rn + ", algorithm=md5", sipRtn_OK, nullptr},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"" + std::string(65, 'r') + "\", nonce=\"n\"",
         sipRtn_BuffOverflow, nullptr},
        {sipMsgPDU_Authorization, "Digest username=\"u\", realm=\"r\"", sipRtn_OK, as<CR>([](const CR& v) {
             EXPECT_STREQ(v.mUserName, "u");
             EXPECT_STREQ(v.mRealm, "r");
             // Username and realm are enough for credentials, as in a first request sent before a
             // challenge has arrived. The nonce is optional here, unlike in a challenge, so its
             // member stays untouched. Leaving out the realm gives sipRtn_DecodeErr.
             EXPECT_EQ(v.bit_mask, 0);
             EXPECT_TRUE(UNTOUCHED(v.mNonce));
         })},
        {sipMsgPDU_Authorization, "Digest username=\"u\", nonce=\"n\"", sipRtn_DecodeErr, nullptr},
        {sipMsgPDU_Authorization, "Digest username=\"u\", realm=\"r\", auts=\"QUJD\"", sipRtn_OK,
         as<CR>([](const CR& v) {
             EXPECT_EQ(v.bit_mask, SipDigestCredential_auts_present);
             EXPECT_STREQ(v.mAuts, "QUJD");
         })},
        {sipMsgPDU_Authorization,
         "Digest username=\"alice@ims.example\", realm=\"ims.example\", nonce=\"bm9uY2U=\", uri=\"sip:ims.example\", "
         "response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, cnonce=\"0a4f113b\", opaque=\"op\", "
         "integrity-protected=\"yes\", nc=00000001, x=1, qop=auth",
         sipRtn_OK, as<CR>([](const CR& v) {
             // Nine bits for nonce, uri, response, algorithm, cnonce, opaque, integrity-protected,
             // nc and qop. Username and realm have none, x=1 is skipped, and auts, checked in the
             // row before, is not among them.
             EXPECT_EQ(v.bit_mask, 0x01FF);
             EXPECT_STREQ(v.mDigestUri, "sip:ims.example");
             EXPECT_STREQ(v.mResponse, "6629fae49393a05397450978507c4ef1");
             EXPECT_STREQ(v.mNonceCount, "00000001");
             EXPECT_EQ(v.mIntegrityProtected, uTrue);
             EXPECT_EQ(v.mQoP, digestQop_auth);
             EXPECT_EQ(v.mAlgorithm, digestAlg_MD5);
         })},
        {sipMsgPDU_Authorization, "Digest username=\"u\", realm=\"r\", qop=auth-int, qop=auth", sipRtn_Already, nullptr},
    });
    EXPECT_TRUE(log.has("sipMsgFS_DigestChallenge2SipDigestChallenge : mandatory mission[2]"));
    EXPECT_TRUE(log.has("sipMsgFS_DigestCredential2SipDigestCredential : mandatory mission[2]"));
    EXPECT_TRUE(log.has("sipMsgFS_Alg2DigestAlg : not supproted algorithm[SHA-256]"));
    EXPECT_TRUE(log.has("sipMsgFS_DigestChallenge2SipDigestChallenge : already SipDigestChallenge_domain_present exit"));
}

// The grammar never yields a response over 32 or an nc over 8 characters;
// a structure built by hand shows the record's limits hold anyway.
TEST(SipMsgCnvt, CredentialTextsOverTheirArrays)
{
    // Each text is one character longer than its array can take, 33 against 32 and 9 against 8.
    // They are writable because the structure holds non-const pointers and the loop cuts them
    // down.
    static xc8 user[] = "u", longResp[] = "0123456789abcdef0123456789abcdef0", longNc[] = "000000001";
    // Username and realm come first because credentials without them are refused with another
    // error. The third node carries the text under test.
    FS_DigestCredential_ nodes[3] = {};
    nodes[0].next = &nodes[1];
    nodes[0].value.choice = FS_DigResp_mUserName_chosen;
    nodes[0].value.u.mUserName = user;
    nodes[1].next = &nodes[2];
    nodes[1].value.choice = FS_DigResp_mRealm_chosen;
    // Unlike the username, the realm is stored inside the node with its length and not behind a
    // pointer, so it needs no terminator.
    nodes[1].value.u.mRealm.length = 1;
    nodes[1].value.u.mRealm.value[0] = 'r';
    struct Case {
        xui16 choice;
        xc8*  text;
        size_t off;
        // Size of the whole array with its terminator, which makes size - 1 the longest text that
        // fits.
        size_t size;
    } cases[] = {
        {FS_DigResp_mDResp_chosen, longResp, offsetof(SipDigestCredential, mResponse), 33},
        {FS_DigResp_mNonceCount_chosen, longNc, offsetof(SipDigestCredential, mNonceCount), 9},
    };
    for (const Case& c : cases) {
        nodes[2].value.choice = c.choice;
        nodes[2].value.u.mDResp = c.text;   // response and nc share the pointer's place
        // For this selector the dispatcher expects the address of the list head, which is what
        // decoding the rule yields, and not the first node itself.
        FS_DigestCredential head = &nodes[0];
        SipDigestCredential v;
        fill(&v);
        EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_Authorization, &head, &v, sizeof(v)), sipRtn_BuffOverflow);
        // The array is checked in full: copying as much as fits and then reporting the overflow
        // would fail here.
        EXPECT_TRUE(untouched(reinterpret_cast<xc8*>(&v) + c.off, c.size));
        // Shortens the text in place to exactly the limit. The node points to the same array, so
        // it needs no new assignment before the second call.
        c.text[strlen(c.text) - 1] = 0;
        fill(&v);
        EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_Authorization, &head, &v, sizeof(v)), sipRtn_OK);
        EXPECT_EQ(strlen(reinterpret_cast<xc8*>(&v) + c.off), c.size - 1);
    }
}

TEST(SipMsgCnvt, EventSubStateDateReason)
{
    using SS = SipSubStateValue;
    using RV = SipReasonValue;
    using EV = SipEventValue;
    ULogCapture log("sipcnvt", kLev, kMod);
    runHeaders({
        {sipMsgPDU_SubState, "active;expires=600;retry-after=30", sipRtn_OK, as<SS>([](const SS& v) {
             EXPECT_EQ(v.mSubStateVal, sipSubStateVal_active);
             // Bit 0x2 stands for expires and 0x4 for retry-after, together 0x6; the next row has
             // them in reverse order and must give the same mask. 0x1 stands for the reason.
             EXPECT_EQ(v.bit_mask, 0x6u);
             EXPECT_EQ(v.mExpires, 600u);
             EXPECT_EQ(v.mRetryAfter, 30u);
             EXPECT_TRUE(UNTOUCHED(v.mReason));
         })},
        {sipMsgPDU_SubState, "active;retry-after=30;expires=600", sipRtn_OK,
         as<SS>([](const SS& v) { EXPECT_EQ(v.bit_mask, 0x6u); })},
        {sipMsgPDU_SubState, "terminated;reason=expired", sipRtn_OK, as<SS>([](const SS& v) {
             EXPECT_EQ(v.mSubStateVal, sipSubStateVal_terminated);
             // A reason that is not among the known values is dropped without an error and without
             // its bit, so the subscription state is still usable. The next row has a known one
             // and sets 0x1.
             EXPECT_EQ(v.bit_mask, 0u);
         })},
        {sipMsgPDU_SubState, "terminated;reason=noresource", sipRtn_OK, as<SS>([](const SS& v) {
             EXPECT_EQ(v.bit_mask, 0x1u);
             EXPECT_EQ(v.mReason, sipEventReasonValue_noresource);
         })},
        {sipMsgPDU_SubState, "pending", sipRtn_OK, as<SS>([](const SS& v) {
             EXPECT_EQ(v.mSubStateVal, sipSubStateVal_pending);
             EXPECT_EQ(v.bit_mask, 0u);
         })},
        {sipMsgPDU_SubState, "waiting;x=\"q\";expires=5", sipRtn_OK, as<SS>([](const SS& v) {
             // An unknown state is stored as nospec with sipRtn_OK, and the parameters behind it
             // are still read: expires sets 0x2 and x is skipped.
             EXPECT_EQ(v.mSubStateVal, sipSubStateVal_nospec);
             EXPECT_EQ(v.bit_mask, 0x2u);
         })},
        {sipMsgPDU_Reason, "Q.850;cause=16;text=\"Normal call clearing\"", sipRtn_OK, as<RV>([](const RV& v) {
             // Choice 1 means that the protocol is one of the basic enum values; any other name is
             // stored as text under choice 2, as the row with X- shows.
             EXPECT_EQ(v.mReasonProtocol.choice, 1);
             EXPECT_EQ(v.mReasonProtocol.u.mBasicProtocol, sipReasonBasicProt_Q850);
             EXPECT_EQ(v.mProtocolCause, 16u);
             EXPECT_STREQ(v.mReasonText, "Normal call clearing");
             EXPECT_EQ(v.bit_mask, 0x3u);
         })},
        {sipMsgPDU_Reason, "SIP", sipRtn_OK, as<RV>([](const RV& v) {
             EXPECT_EQ(v.bit_mask, 0u);
             EXPECT_TRUE(UNTOUCHED(v.mProtocolCause));
         })},
        {sipMsgPDU_Reason, "X-" + std::string(61, 'p') + ";cause=1", sipRtn_OK, as<RV>([](const RV& v) {
             EXPECT_EQ(v.mReasonProtocol.choice, 2);
             // 2 + 61 characters make 63 and fit a buffer of 64 with the terminator; 64 characters
             // are refused. For the reason text the limits are 127 and 128. Both refusals give
             // sipRtn_DecodeErr, where most other oversized texts give sipRtn_BuffOverflow.
             EXPECT_EQ(strlen(v.mReasonProtocol.u.mOtherProtocol), 63u);
         })},
        {sipMsgPDU_Reason, "X-" + std::string(62, 'p'), sipRtn_DecodeErr, nullptr},
        {sipMsgPDU_Reason, "SIP;text=\"" + std::string(127, 't') + "\"", sipRtn_OK, nullptr},
        {sipMsgPDU_Reason, "SIP;text=\"" + std::string(128, 't') + "\"", sipRtn_DecodeErr, nullptr},
        {sipMsgPDU_Event, "presence.winfo;x;id=77;id=78", sipRtn_OK, as<EV>([](const EV& v) {
             // The part after the dot is cut off, so presence.winfo is stored as presence. Of two
             // id parameters the last one counts, as with the tag of a From.
             EXPECT_STREQ(v.mType, "presence");
             EXPECT_EQ(v.bit_mask, SipEventValue_id_present);
             EXPECT_STREQ(v.mID, "78");
         })},
        {sipMsgPDU_event, "reg", sipRtn_OK, as<EV>([](const EV& v) {
             // The selector spelled with a small letter gives the same record and follows the same
             // rules.
             EXPECT_STREQ(v.mType, "reg");
             EXPECT_EQ(v.bit_mask, 0u);
             EXPECT_TRUE(UNTOUCHED(v.mID));
         })},
        {sipMsgPDU_Event, std::string(33, 'e'), sipRtn_BuffOverflow, nullptr},
        {sipMsgPDU_Date, "Sat, 13 Nov 2010 23:29:00 GMT", sipRtn_OK, as<SipDateValue>([](const SipDateValue& v) {
             EXPECT_EQ(v.mWkday, sipWkdayValue_Sat);
             EXPECT_EQ(v.mDay, 13u);
             EXPECT_EQ(v.mMonth, sipMonthValue_Nov);
             EXPECT_EQ(v.mYear, 2010u);
             EXPECT_EQ(v.mTime.mOclock, 23u);
             EXPECT_EQ(v.mTime.mMinute, 29u);
             EXPECT_EQ(v.mTime.mSecond, 0u);
         })},
    });
    // These messages count without the terminator and compare with >=, so a length equal to the
    // buffer size is already too long.
    EXPECT_TRUE(log.has("sipMsgFS_ReasonValue2SipReasonValue] OtherRsnProt Len(64) >= Buffer(64)"));
    EXPECT_TRUE(log.has("sipMsgFS_ReasonValue2SipReasonValue] ReasonText Len(128) >= Buffer(128)"));
    EXPECT_TRUE(log.has("sipMsgFS_EventValue2SipEventValue : eventtype(" + std::string(33, 'e') +
                        ") too long. max(33)"));
}

// --- Whole messages ------------------------------------------------------------------------

// Every header value of a message, decoded by its rule and converted.
struct MsgValues {
    // Separate from the run below because the header values are spans read out of this structure
    // while each of them is decoded. With one run for both, the first value could replace the list
    // that is still being walked.
    RuleRun hdr;                    // rule 0
    RuleRun val;                    // each value
    // Counts converted and refused values alike, but not those their own rule failed to decode.
    int     converted = 0;
    // Texts that decoded but were refused by the conversion. For the torture messages such
    // refusals are allowed; the test clears the list before it runs its own messages.
    std::vector<std::string> failures;
    // Heap allocations made during successful conversions, summed over all messages.
    long    allocs = 0;

    // The payload is a pointer and a length into the message, without a terminator, so the length
    // has to be passed on.
    static std::string span(const FS_Payload& p) { return std::string(p.value, p.length); }
    static std::string span(const FS_Payload2& p) { return std::string(p.value, p.length); }

    void one(SipMsgPDU pdu, const std::string& text)
    {
        SCOPED_TRACE(std::string(STR_SipMsgPDU(pdu)) + " «" + text.substr(0, 60) + "»");
        alignas(8) xc8 rec[1024];
        memset(rec, kFill, sizeof(rec));
        xui32 len = 0;
        // Finds the record size by trying lengths from 1 upwards until the check accepts one. This
        // spares a second table of sizes, but relies on the check refusing every length below the
        // right one and on the record fitting into 1024 bytes.
        for (len = 1; len < sizeof(rec); ++len)
            if (sipMsgUtilCheckValue(pdu, rec, len) == sipRtn_OK)
                break;
        xui16 rule = 0;
        void* fs = nullptr;
        SipMsgHdrValue hv{};
        // Lives until the end of the function, because for a raw value hv points to its text
        // during the conversion.
        ExactText t(text);
        if (sipMsgUtilSipPDU2FS_PDU(pdu, &rule) == sipRtn_OK) {
            fs = val.decode(rule, text);
            if (!val.ok)
                return;   // the typed read would refuse it before converting
        } else {
            hv = {t.get(), (xui32)t.mLen};
            fs = &hv;
        }
        // The count is taken right before and after the conversion, so the allocations of the
        // decode, the trace and the string copies do not enter into it.
        long before = uTestAllocs();
        SipRtn rtn = sipMsgFS_Value2SipValue(pdu, fs, rec, len);
        // a refusal writes its log line, which is the log's business
        if (rtn == sipRtn_OK)
            allocs += uTestAllocs() - before;
        else
            failures.push_back(text);
        converted++;
    }

    // The header lists have different node types that share the members next and value, hence the
    // template. An empty list converts nothing.
    template <typename L>
    void list(SipMsgPDU pdu, L* n)
    {
        for (; n != nullptr; n = n->next)
            one(pdu, span(n->value));
    }

    void message(const std::string& in)
    {
        auto* m = hdr.decode<FS_SipMessage>(FS_SipMessage_PDU, in);
        // A message whose frame does not decode is skipped silently; the lower bound on the number
        // of conversions in the test guards against too many of these.
        if (!hdr.ok)
            return;
        const FS_MsgHdrList& h = m->mMsgHdrList;
        // The start line and these four headers are read without looking at a presence bit. The
        // members below are read after their bit has been tested, since a clear bit leaves their
        // content undefined.
        one(sipMsgPDU_StartLine, span(m->mStartLine));
        one(sipMsgPDU_CallId, span(h.mCallId));
        one(sipMsgPDU_CSeq, span(h.mCSeq));
        one(sipMsgPDU_From, span(h.mFrom));
        one(sipMsgPDU_To, span(h.mTo));
        if (h.bit_mask & FS_MsgHdrList_mContLength_present)
            one(sipMsgPDU_ContLength, span(h.mContLength));
        if (h.bit_mask & FS_MsgHdrList_mContType_present)
            one(sipMsgPDU_ContType, span(h.mContType));
        if (h.bit_mask & FS_MsgHdrList_mExpires_present)
            one(sipMsgPDU_Expires, span(h.mExpires));
        if (h.bit_mask & FS_MsgHdrList_mViaList_present)
            list(sipMsgPDU_Via, h.mViaList);
        if (h.bit_mask & FS_MsgHdrList_mContactList_present)
            list(sipMsgPDU_Contact, h.mContactList);
        if (h.bit_mask & FS_MsgHdrList_mRouteList_present)
            list(sipMsgPDU_Route, h.mRouteList);
        if (h.bit_mask & FS_MsgHdrList_mRecRouteList_present)
            list(sipMsgPDU_RecRoute, h.mRecRouteList);
        if (h.bit_mask & FS_MsgHdrList_mWwwAuthenticateList_present)
            list(sipMsgPDU_WwwAuthenticate, h.mWwwAuthenticateList);
        if (h.bit_mask & FS_MsgHdrList_mProxyAuthenticateList_present)
            list(sipMsgPDU_ProxyAuthenticate, h.mProxyAuthenticateList);
        if (h.bit_mask & FS_MsgHdrList_mAuthorizationList_present)
            list(sipMsgPDU_Authorization, h.mAuthorizationList);
        if (h.bit_mask & FS_MsgHdrList_mProxyAuthorizationList_present)
            list(sipMsgPDU_ProxyAuthorization, h.mProxyAuthorizationList);
        if (h.bit_mask & FS_MsgHdrList_mReasonList_present)
            list(sipMsgPDU_Reason, h.mReasonList);
        // Ends the function early, which is possible because the extension headers are the last
        // thing to be converted.
        if (!(h.bit_mask & FS_MsgHdrList_mExtHdrList_present))
            return;
        // Headers without a member of their own in the header list, found by name among the
        // extensions. The name o is the compact form of Event and leads to the same selector.
        static const struct {
            const char* mName;
            SipMsgPDU   mPdu;
        } kExt[] = {{"Event", sipMsgPDU_Event},   {"o", sipMsgPDU_Event},   {"Subscription-State", sipMsgPDU_SubState},
                    {"Date", sipMsgPDU_Date},     {"RAck", sipMsgPDU_RAck}};
        for (FS_ExtHdrList_* e = h.mExtHdrList; e != nullptr; e = e->next) {
            // An extension header may consist of a name alone; then there is no value to convert.
            if (!(e->value.bit_mask & FS_ExtHdr_mHdrValue_present))
                continue;
            for (const auto& k : kExt)
                if (strcasecmp(e->value.mHdrName, k.mName) == 0)
                    one(k.mPdu, span(e->value.mHdrValue));
        }
    }
};

TEST(SipMsgCnvt, EveryHeaderOfRealMessagesConvertsWithoutHeap)
{
    const char* files[] = {"wsinv",  "intmeth", "esc01",   "escnull",    "esc02",   "lwsdisp", "longreq",
                           "dblreq", "semiuri", "transports", "multibody01", "unreason", "noreason",
                           // invalid ones whose faults only the typed reads see
                           "badinv01", "clerr", "scalar02", "scalarlg", "quotbal", "ltgtruri", "lwsruri",
                           "escruri", "baddate", "regbadct", "badaddr", "badvers", "bigcode", "unkscm",
                           "novelsc", "regaut01", "cparam01", "cparam02", "regescrt"};
    // Shared by all messages, so the count of conversions and allocations covers files and
    // built-in texts together.
    MsgValues mv;
    for (const char* f : files) {
        SCOPED_TRACE(f);
        // Opened as binary so that the line ends and any other bytes of the message reach the
        // decoder unchanged.
        std::ifstream in(std::string(ZOVE_TEST_DATA_DIR) + "/data/sip-torture/" + f + ".dat", std::ios::binary);
        ASSERT_TRUE(in.good());
        mv.message(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    // The IMS messages of the benchmarks.
    const std::string invite =
        "INVITE sip:+4915112345678@ims.example.net;user=phone SIP/2.0\r\n"
        "Via: SIP/2.0/UDP pcscf1.ims.example.net:5060;branch=z9hG4bK74bf9a.1;received=192.0.2.1;rport=5060\r\n"
        "Via: SIP/2.0/TCP 10.1.2.3:5060;branch=z9hG4bKnashds8\r\n"
        "Max-Forwards: 69\r\n"
        "Route: <sip:scscf1.ims.example.net;lr>, <sip:icscf.ims.example.net;lr;orig>\r\n"
        "Record-Route: <sip:pcscf1.ims.example.net;lr>\r\n"
        "From: \"Alice\" <sip:+4915112345678@ims.example.net;user=phone>;tag=a6c85cf9\r\n"
        "To: <tel:+4930123456;phone-context=ims.example.net>\r\n"
        "Call-ID: a84b4c76e66710@pcscf1.ims.example.net\r\n"
        "CSeq: 314159 INVITE\r\n"
        "Contact: <sip:alice@10.1.2.3:5060;transport=tcp>;q=0.7;expires=3600;+sip.instance=\"<urn:x>\"\r\n"
        "Content-Type: application/sdp\r\n"
        "Expires: 180\r\n"
        "Reason: Q.850;cause=16;text=\"Normal\"\r\n"
        "Content-Length: 0\r\n\r\n";
    const std::string reg =
        "REGISTER sip:ims.example.net SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 10.1.2.3:5060;branch=z9hG4bK1\r\n"
        "From: <sip:alice@ims.example.net>;tag=1\r\nTo: <sip:alice@ims.example.net>\r\n"
        "Call-ID: r1\r\nCSeq: 2 REGISTER\r\nContact: <sip:alice@10.1.2.3>;expires=600000\r\n"
        "Authorization: Digest username=\"alice@ims.example.net\", realm=\"ims.example.net\", "
        "nonce=\"CjPk9mRqNuT9yw9BfSeq0xzTmTOTcnEgDCMAAQbh2l+MfBfG6h==\", uri=\"sip:ims.example.net\", "
        "response=\"6629fae49393a05397450978507c4ef1\", algorithm=AKAv1-MD5, cnonce=\"0a4f113b\", qop=auth, "
        "nc=00000001\r\n"
        "Event: reg;id=1\r\nSubscription-State: active;expires=600\r\nDate: Sat, 13 Nov 2010 23:29:00 GMT\r\n"
        "RAck: 776 1 INVITE\r\n\r\n";
    const std::string chal =
        "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 10.1.2.3:5060;branch=z9hG4bK1\r\n"
        "From: <sip:alice@ims.example.net>;tag=1\r\nTo: <sip:alice@ims.example.net>;tag=2\r\n"
        "Call-ID: r1\r\nCSeq: 2 REGISTER\r\n"
        "WWW-Authenticate: Digest realm=\"ims.example.net\", nonce=\"CjPk9mRq\", algorithm=AKAv1-MD5, "
        "qop=\"auth,auth-int\", ik=\"0123456789abcdef0123456789abcdef\", ck=\"fedcba9876543210fedcba9876543210\"\r\n"
        "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n";
    // Remembers the count after the files, so that the exact number below covers the three
    // built-in messages alone.
    int before = mv.converted;
    mv.failures.clear();
    for (const std::string* m : {&invite, &reg, &chal})
        mv.message(*m);
    // The request has 5 fixed values, then length, type and expires, 2 Via, 1 Contact, 2 Route, 1
    // Record-Route and 1 Reason, which makes 15; Max-Forwards is not converted. The registration
    // has 5 fixed, Via, Contact, Authorization and 4 extension headers, 12 in all. The challenge
    // has 5, Via and 2 challenges, 8. A new header in one of the texts changes its figure.
    EXPECT_EQ(mv.converted - before, 15 + 12 + 8);
    // The message part is evaluated only when the check fails, and then the list has a first
    // element to print.
    EXPECT_TRUE(mv.failures.empty()) << mv.failures.front();
    // Makes sure the files contributed a real number of values. Without it, messages or values
    // that stop decoding would be skipped and the heap check below would pass on very little.
    EXPECT_GT(mv.converted, 300);
    EXPECT_EQ(mv.allocs, 0);
}

}  // namespace
