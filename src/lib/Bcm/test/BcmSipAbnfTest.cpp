// The header value codec on value texts: common rules, the eight values,
// encoders and printers, through the codec runtime.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "../BcmSipAbnfInt.h"
#include "ApGrammarTestUtil.h"
#include "Bcm/BcmSipAbnf.h"
#include "UAllocCountHooks.h"

using apGramTest::RuleRun;

namespace {

// The table entry through which the runtime finds the decoder, encoder and printer of a value by
// its PDU number; the tests below share it.
const ApGlbEntry* kEntry = &BcmSipAbnf_BCM_Entry;

// The nine item kinds once each, every one in a group of its own. It is already in the form the
// encoder writes (lower case, no blanks, no leading zeros), so it must encode back to itself.
const char kNineItems[] =
    "ipsec-3gpp;q=0.1;alg=hmac-sha-1-96;prot=esp;mod=trans;ealg=aes-cbc;spi-c=1;spi-s=2;port-c=3;port-s=4";

// Holds one codec run with a 32768-byte arena. The helpers turn a failed decode into a null
// pointer, so a test can check for null first and then read r.g->mErrNo for the reason. Decoded
// nodes live in the arena, so finish reading one value before decoding the next.
struct Codec : public ::testing::Test {
    RuleRun r{kEntry, 32768, 0};

    // A list value comes back as the address of its head pointer, hence the extra dereference,
    // made only after r.ok and the null check.
    BCM_PVisitNetIDValue_* vnid(const std::string& s)
    {
        auto* head = r.decode<BCM_PVisitNetIDValue_*>(BCM_PVisitNetIDValue_PDU, s);
        return r.ok && head != nullptr ? *head : nullptr;
    }
    BCM_PChargingFnAddrValue_* fnAddr(const std::string& s)
    {
        auto* head = r.decode<BCM_PChargingFnAddrValue_*>(BCM_PChargingFnAddrValue_PDU, s);
        return r.ok && head != nullptr ? *head : nullptr;
    }
    // This value is a single record, not a list: the decoder's result is the record itself and
    // needs no second dereference.
    BCM_PChargingVectorValue* vector(const std::string& s)
    {
        auto* v = r.decode<BCM_PChargingVectorValue>(BCM_PChargingVectorValue_PDU, s);
        return r.ok ? v : nullptr;
    }
};

// Builds the string from pointer and length, not up to a NUL, because quoted text is stored as
// bytes with a length.
std::string genValText(const BCM_GenVal& v)
{
    xui32 n = 0;
    const xc8* t = bcmSipAbnf::bcmGenValText(&v, &n);
    return std::string(t, n);
}

// gen-value kinds as the table shows them.
std::string kindOf(const BCM_GenVal& v)
{
    // A host value that is neither IPv4 nor IPv6 counts as a host name here, whatever its inner
    // choice; only an unknown outer choice gives "?".
    switch (v.choice) {
    case BCM_GenVal_mHostVal_chosen:
        return v.u.mHostVal.choice == BCM_HostVal_mIpv4_chosen          ? "ipv4"
               : v.u.mHostVal.choice == BCM_HostVal_mIpv6literal_chosen ? "ipv6"
                                                                        : "hostname";
    case BCM_GenVal_mQStr_chosen: return "qstr";
    case BCM_GenVal_mToken_chosen: return "token";
    default: return "?";
    }
}

}  // namespace

// A generic parameter of value 0 carries each text; first match wins and is
// never re-entered.
TEST_F(Codec, GenValueAndHostForms)
{
    struct Case {
        const char* text;
        const char* kind;    // null: the decode fails with 36
        const char* stored;
    } cases[] = {
        {"abc", "token", "abc"},
        {"abc.def", "hostname", "abc.def"},
        {"1.2.3.4", "ipv4", "1.2.3.4"},
        {"999.999.999.999", "ipv4", "999.999.999.999"},
        {"1234.5.6.7", "hostname", "1234.5.6.7"},
        {"1.2.3.4.5", nullptr, nullptr},
        {"a.b+c", nullptr, nullptr},
        {"[::1]", "ipv6", "::1"},
        {"[2001:db8::1]", "ipv6", "2001:db8::1"},
        {"[1:2:3:4:5:6:1.2.3.4]", "ipv6", "1:2:3:4:5:6:1.2.3.4"},
        {"[::1", nullptr, nullptr},
        {"abc.", "token", "abc."},
        {"-x", "token", "-x"},
        {"\"q v\"", "qstr", "q v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BCM_PVisitNetIDValue_* v = vnid(std::string("net1;p=") + c.text);
        if (c.kind == nullptr) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(r.g->mErrNo, apErr_LEFTOVER);
            continue;
        }
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->value.mGenParmList, nullptr);
        const BCM_GenPrm& p = v->value.mGenParmList->value;
        // Equality, not a bit test: the value bit must be the sole one set.
        ASSERT_EQ(p.bit_mask, BCM_GenPrm_mPrmValue_present);
        EXPECT_EQ(kindOf(p.mPrmValue), c.kind);
        EXPECT_EQ(genValText(p.mPrmValue), c.stored);
    }
}

TEST_F(Codec, KeywordsAreCaseBlindPrefixes)
{
    BCM_PChargingFnAddrValue_* a = fnAddr("CCF=x;Ecf=y;ccfx=1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value.choice, BCM_ChargeAddrPrm_mCcfPrm_chosen);
    EXPECT_EQ(genValText(a->value.u.mCcfPrm), "x");
    ASSERT_NE(a->next, nullptr);
    EXPECT_EQ(a->next->value.choice, BCM_ChargeAddrPrm_mEcfPrm_chosen);
    ASSERT_NE(a->next->next, nullptr);
    // The keyword ccf matches the first three letters of "ccfx", but no "=" follows, so the
    // parameter is read again as a generic one with its full name.
    EXPECT_EQ(a->next->next->value.choice, BCM_ChargeAddrPrm_mGenPrm_chosen);
    EXPECT_STREQ(a->next->next->value.u.mGenPrm.mPrmName, "ccfx");
    EXPECT_EQ(a->next->next->next, nullptr);

    // The leading icid-value is a member of its own. In the list that follows, "charge" merely
    // starts with the keyword cha, and a second icid-value has no keyword there, so both become
    // generic parameters in their original places.
    BCM_PChargingVectorValue* v = vector("Icid-Value=abc;charge=1;icid-value=def;ORIG-IOI=o");
    ASSERT_NE(v, nullptr);
    const BCM_PChgVecPrmList_* n = v->mPChgVecPrmList;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value.choice, BCM_PChgVecPrm_mGenPrm_chosen);
    EXPECT_EQ(n->next->value.choice, BCM_PChgVecPrm_mGenPrm_chosen);
    EXPECT_STREQ(n->next->value.u.mGenPrm.mPrmName, "icid-value");
    EXPECT_EQ(n->next->next->value.choice, BCM_PChgVecPrm_mOrigIoi_chosen);
}

TEST_F(Codec, QuotedText)
{
    std::string q128(128, 'q');
    // At most 128 characters are stored, so 129 fail. A backslash pair is kept as written,
    // backslash included. CR, LF or a byte from 0x80 up may not follow a backslash, although CR
    // and LF may stand alone inside the quotes. The literal with \x80 is split in two because the
    // compiler would otherwise read the next letter, b, as a further hex digit.
    struct Case {
        std::string text;
        bool        ok;
        std::string stored;
    } cases[] = {
        {"\"\"", true, ""},
        {"\"" + q128 + "\"", true, q128},
        {"\"" + q128 + "q\"", false, ""},
        {"\"a\\\"b\"", true, "a\\\"b"},
        {"\"a\\\rb\"", false, ""},
        {"\"a\\\nb\"", false, ""},
        {"\"a\\\x80" "b\"", false, ""},
        {"\"a\rb\nc\"", true, "a\rb\nc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BCM_PVisitNetIDValue_* v = vnid(c.text);
        ASSERT_EQ(v != nullptr, c.ok);
        if (!c.ok)
            continue;
        ASSERT_EQ(v->value.choice, BCM_VNetworkSpec_mQStr_chosen);
        // The length decides, so the empty quoted string compares as zero bytes and needs no
        // terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->value.u.mQStr.value), v->value.u.mQStr.length),
                  c.stored);
    }
}

TEST_F(Codec, WhiteSpaceAndFolds)
{
    // Blanks may surround ";", "," and "=". A line break counts as blank only if a space or tab
    // follows it: "net1\r\n ;p" is one value, "net1\r\n;p" is not. A lone CR or LF followed by a
    // blank folds too. A separator with nothing after it is left over.
    struct Case {
        const char* text;
        int         specs;   // 0: fails with 36
    } cases[] = {
        {"net1 ; p = x , net2", 2},
        {"net1\r\n ;\r\n\tp\n =\r x", 1},
        {"net1 ,\r\n net2", 2},
        {"\"n\" \r\n ;p=x", 1},
        {"net1;p=x\r\nq", 0},
        {"net1\r\n;p=x", 0},
        {"net1;", 0},
        {"net1,", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BCM_PVisitNetIDValue_* v = vnid(c.text);
        if (c.specs == 0) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(r.g->mErrNo, apErr_LEFTOVER);
            continue;
        }
        int n = 0;
        for (; v != nullptr; v = v->next)
            ++n;
        EXPECT_EQ(n, c.specs);
    }
    // Blanks are allowed between the parts but not before the first, and an empty text is no value
    // at all.
    EXPECT_EQ(vnid(" net1"), nullptr);
    EXPECT_EQ(vnid(""), nullptr);
}

TEST_F(Codec, VisitedNetworkSpecs)
{
    BCM_PVisitNetIDValue_* v = vnid("\"Visited network number 1\",net1;ptype=x;flag");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value.choice, BCM_VNetworkSpec_mQStr_chosen);
    // A zero mask means that no parameter list was read; the list pointer counts only when its bit
    // is set.
    EXPECT_EQ(v->value.bit_mask, 0);
    ASSERT_NE(v->next, nullptr);
    const BCM_VNetworkSpec& s = v->next->value;
    EXPECT_STREQ(s.u.mToken, "net1");
    ASSERT_EQ(s.bit_mask, BCM_VNetworkSpec_mGenParmList_present);
    EXPECT_STREQ(s.mGenParmList->value.mPrmName, "ptype");
    EXPECT_STREQ(s.mGenParmList->next->value.mPrmName, "flag");
    // A parameter may be a bare name: "flag" has no "=", so its value bit stays clear.
    EXPECT_EQ(s.mGenParmList->next->value.bit_mask, 0);
}

TEST_F(Codec, ChargingVectorRules)
{
    // icid-value must come first, and the other parameters may follow in an order of the sender's
    // choice: here icid-generated-at stands last. The list keeps the order of the text.
    BCM_PChargingVectorValue* v =
        vector("icid-value=\"abc\";orig-ioi=home1.net;term-ioi=\"visited\";cha=x1;icid-generated-at=[2001:db8::9]");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(kindOf(v->mIcidVal), "qstr");
    ASSERT_EQ(v->bit_mask, BCM_PChargingVectorValue_mPChgVecPrmList_present);
    const BCM_PChgVecPrmList_* n = v->mPChgVecPrmList;
    EXPECT_EQ(n->value.choice, BCM_PChgVecPrm_mOrigIoi_chosen);
    EXPECT_EQ(n->next->value.choice, BCM_PChgVecPrm_mTermIoi_chosen);
    EXPECT_EQ(n->next->next->value.choice, BCM_PChgVecPrm_mChaParm_chosen);
    // The fourth node. Its value is a host rather than a generic value, so a bare token or quoted
    // text is no match for it; the IPv6 address is stored without brackets.
    const BCM_PChgVecPrm& at = n->next->next->next->value;
    EXPECT_EQ(at.choice, BCM_PChgVecPrm_mIcidGenAddr_chosen);
    EXPECT_EQ(at.u.mIcidGenAddr.choice, BCM_Host_mIpv6literal_chosen);
    EXPECT_STREQ(at.u.mIcidGenAddr.u.mIpv6literal, "2001:db8::9");

    BCM_PChargingVectorValue* bare = vector("icid-value=abc");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->bit_mask, 0);
    EXPECT_EQ(bare->mPChgVecPrmList, nullptr);

    // In turn: icid-value not in first place, a second "=" left over, no value after "=", and a
    // separator without a parameter.
    for (const char* bad : {"orig-ioi=a;icid-value=b", "icid-value=abc=", "icid-value=", "icid-value=a;"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(vector(bad), nullptr);
    }
}

// Every node and string comes from the arena; a full one fails with 20.
TEST(CodecArena, FullArenaFailsWith20)
{
    // 512 bytes are too few for the 41 networks or the 40 indicators below, so the arena runs out
    // in the middle of a list.
    RuleRun r(kEntry, 512, 0);
    std::string many = "net1";
    for (int i = 0; i < 40; ++i)
        many += ",net" + std::to_string(i);
    r.decode(BCM_PVisitNetIDValue_PDU, many);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.g->mErrNo, apErr_ARENAFULL);

    std::string caps = "*";
    for (int i = 0; i < 40; ++i)
        caps += ";+g.3gpp.icsi-ref=x";
    r.decode(BCM_TFeatureCapsValue_PDU, caps);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.g->mErrNo, apErr_ARENAFULL);

    // A security group the arena refuses ends its mechanism: the rest of
    // the text is left over.
    r.decode(BCM_SecurityClient_PDU, "digest" + std::string(40, ';'));
    // Each ";" opens a group, and an empty group is valid but still takes a node. When no node can
    // be had, the mechanism ends with the groups read so far and the decode succeeds up to that
    // point; the remaining semicolons then make it fail, with the leftover number instead of the
    // arena one.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.g->mErrNo, apErr_LEFTOVER);
    // "digest" has six characters, so more than six used shows that some groups were taken before
    // the arena was full.
    EXPECT_GT(r.used(), 6u);
}

// ---------------------------------------------------------------------------
// Encoders and printers.

namespace {

// Runs an encoder or printer into a heap buffer of exactly size bytes.
struct Out {
    bool        ok;
    std::string text;       // up to and with the NUL
    // The cause in square brackets, then the names of the rules being worked on, innermost first,
    // each followed by a blank. It is a copy, because the next run on the same ApGlb may change
    // the message.
    std::string err;
    xui16       errNo;
};

// The buffer has exactly the given size, so a memory checker sees a write one byte too far. The
// encoder takes the address of a pointer; p is a separate variable so that buf remains the start
// of the text.
Out encodeInto(ApGlb* g, xui16 pdu, void* v, xui16 size)
{
    std::vector<xc8> buf(size);
    xc8* p = buf.data();
    xui16 used = 0;
    Out o;
    o.ok = apGlbEncode(g, pdu, v, &p, &used, size) == uTrue;
    // The used count leaves out the NUL. Taking one byte more brings it into the text, so the
    // comparisons also prove that the encoder wrote it.
    if (o.ok)
        o.text.assign(buf.data(), (size_t)used + 1);
    o.err = g->mErrMsg;
    o.errNo = g->mErrNo;
    return o;
}

// With text true, quoted strings print as characters, otherwise as hex digits. The printer reports
// no length, so the text is measured with strlen, and that only after success.
Out traceInto(ApGlb* g, xui16 pdu, void* v, xui16 size, bool text = true)
{
    std::vector<xc8> buf(size);
    Out o;
    o.ok = apGlbTrace(g, pdu, v, buf.data(), size, text ? uTrue : uFalse) == uTrue;
    if (o.ok)
        o.text.assign(buf.data(), strlen(buf.data()) + 1);
    o.err = g->mErrMsg;
    o.errNo = g->mErrNo;
    return o;
}

// A single record starts with "value", a list with "pointer". Each level is indented by two
// blanks, and a list inside a record gets a block of its own name around its elements.
const char kVectorTrace[] =
    "value PChargingVectorValue ::\n"
    "{\n"
    "  mIcidVal {\n"
    "    mGenVal {\n"
    "      mQStr 'abc'\n"
    "    }\n"
    "  }\n"
    "  mPChgVecPrmList {\n"
    "    mPChgVecPrm {\n"
    "      mOrigIoi {\n"
    "        mGenVal {\n"
    "          mHostVal {\n"
    "            mHostNameVal home1.net\n"
    "          }\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// For a list at the top, the elements stand directly inside the outer braces, without a block for
// the list.
const char kFnAddrTrace[] =
    "pointer PChargingFnAddrValue ::\n"
    "{\n"
    "  mChargeAddrPrm {\n"
    "    mCcfPrm {\n"
    "      mGenVal {\n"
    "        mHostVal {\n"
    "          mIpv4 10.1.1.1\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// The result block handed to the encoder and printer: the record, or the
// address of the head pointer of a list.
void* resultOf(RuleRun& r, xui16 pdu, const std::string& text)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    void* v = r.decode(pdu, text);
    EXPECT_TRUE(r.ok) << text;
    return v;
}

}  // namespace

TEST_F(Codec, WorkedPrinterExamples)
{
    struct Case {
        xui16       pdu;
        const char* text;
        const char* trace;
    } cases[] = {
        {BCM_PChargingVectorValue_PDU, "icid-value=\"abc\";orig-ioi=home1.net", kVectorTrace},
        {BCM_PChargingFnAddrValue_PDU, "ccf=10.1.1.1", kFnAddrTrace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        void* v = resultOf(r, c.pdu, c.text);
        // The NUL is part of the expected text, so its size is exactly the smallest buffer that
        // has to work.
        std::string want(c.trace, strlen(c.trace) + 1);
        Out o = traceInto(r.g, c.pdu, v, (xui16)want.size());
        ASSERT_TRUE(o.ok) << o.err;
        EXPECT_EQ(o.text, want);
        // One byte less has no room for the closing NUL.
        EXPECT_FALSE(traceInto(r.g, c.pdu, v, (xui16)(want.size() - 1)).ok);
    }
    // The same quoted string with the text flag off: a, b, c become 61, 62, 63, and the closing
    // quote is followed by H.
    void* v = resultOf(r, BCM_PChargingVectorValue_PDU, "icid-value=\"abc\"");
    Out hex = traceInto(r.g, BCM_PChargingVectorValue_PDU, v, 512, false);
    EXPECT_NE(hex.text.find("      mQStr '616263'H\n"), std::string::npos) << hex.text;
}

TEST_F(Codec, GenericParameterAndSpecTrace)
{
    // Covers what the worked examples leave out: a parameter with a value, one without (the name
    // alone, no mPrmValue block), and a quoted network name after a token.
    void* v = resultOf(r, BCM_PVisitNetIDValue_PDU, "net1;ptype=[::1];f,\"Q\"");
    Out o = traceInto(r.g, BCM_PVisitNetIDValue_PDU, v, 1024);
    ASSERT_TRUE(o.ok) << o.err;
    const char want[] = "pointer PVisitNetIDValue ::\n"
                                  "{\n"
                                  "  mVNetworkSpec {\n"
                                  "    mToken net1\n"
                                  "    mGenParmList {\n"
                                  "      mGenPrm {\n"
                                  "        mPrmName ptype\n"
                                  "        mPrmValue {\n"
                                  "          mHostVal {\n"
                                  "            mIpv6literal ::1\n"
                                  "          }\n"
                                  "        }\n"
                                  "      }\n"
                                  "      mGenPrm {\n"
                                  "        mPrmName f\n"
                                  "      }\n"
                                  "    }\n"
                                  "  }\n"
                                  "  mVNetworkSpec {\n"
                                  "    mQStr 'Q'\n"
                                  "  }\n"
                                  "}\n";
    EXPECT_EQ(o.text, std::string(want, sizeof(want)));
}

TEST_F(Codec, EncodersWriteWithoutBlanks)
{
    // Besides dropping blanks, the encoder writes keywords and known names in lower case ("ECF"
    // gives ecf, "PROT=AH" gives prot=ah), keeps the case of unknown names such as Foo_1, and
    // writes numbers anew, so 007 becomes 7. Empty groups keep their semicolon, and items that
    // shared a group stay together without a separator.
    struct Case {
        xui16       pdu;
        const char* text;
        const char* enc;
    } cases[] = {
        {BCM_PVisitNetIDValue_PDU, "net1 , \"Visited network number 1\" ; ptype = x",
         "net1,\"Visited network number 1\";ptype=x"},
        {BCM_PVisitNetIDValue_PDU, "n;a=[2001:db8::1];b=\"q\";c", "n;a=[2001:db8::1];b=\"q\";c"},
        {BCM_PChargingFnAddrValue_PDU, "ccf = a.example ; ECF=\"x\";other=1", "ccf=a.example;ecf=\"x\";other=1"},
        {BCM_PChargingVectorValue_PDU,
         "icid-value = abc ; icid-generated-at=1.2.3.4;orig-ioi=o;term-ioi=t;cha=c;z",
         "icid-value=abc;icid-generated-at=1.2.3.4;orig-ioi=o;term-ioi=t;cha=c;z"},
        {BCM_SecurityClient_PDU, "ipsec-3gpp; alg=hmac-sha-1-96 ;spi-c=1 , Digest",
         "ipsec-3gpp;alg=hmac-sha-1-96;spi-c=1,digest"},
        {BCM_SecurityServer_PDU, "ipsec-3gpp;q=0.5alg=hmac-md5-96", "ipsec-3gpp;q=0.5alg=hmac-md5-96"},
        {BCM_SecurityVerify_PDU, "Foo_1;;spi-s=007,ipsec-man;PROT=AH;MOD=TUN;EALG=DES-EDE3-CBC",
         "Foo_1;;spi-s=7,ipsec-man;prot=ah;mod=tun;ealg=des-ede3-cbc"},
        {BCM_SecurityVerify_PDU, kNineItems, kNineItems},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        void* v = resultOf(r, c.pdu, c.text);
        Out o = encodeInto(r.g, c.pdu, v, 512);
        ASSERT_TRUE(o.ok) << o.err;
        EXPECT_EQ(o.text, std::string(c.enc, strlen(c.enc) + 1));
    }
}

TEST_F(Codec, EncoderAndPrinterFailures)
{
    void* v = resultOf(r, BCM_PVisitNetIDValue_PDU, "net1,\"Visited network number 1\";ptype=x");
    // Eight bytes hold "net1," but not the quoted name after it, so the failure comes in the
    // second element, after output has already been written.
    Out small = encodeInto(r.g, BCM_PVisitNetIDValue_PDU, v, 8);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.errNo, apErr_NOSPACE);
    EXPECT_EQ(small.err.rfind("[Buffer Space too small] ", 0), 0u) << small.err;
    // "PVisitNetIDValue " has 17 characters with its blank. The value's own name ends the chain,
    // whatever inner rules come before it.
    EXPECT_EQ(small.err.substr(small.err.size() - 17), "PVisitNetIDValue ") << small.err;

    // Out of trace space inside the ICID's host.
    void* pcv = resultOf(r, BCM_PChargingVectorValue_PDU, "icid-value=host.example;orig-ioi=o");
    Out full = traceInto(r.g, BCM_PChargingVectorValue_PDU, pcv, 1024);
    ASSERT_TRUE(full.ok);
    size_t at = full.text.find("      mHostNameVal host.example");
    ASSERT_NE(at, std::string::npos);
    // Ten bytes past the match the buffer ends inside the host name's line, before its text. The
    // chain then names the rules from HostVal outwards and nothing of the ioi parameter, which was
    // not reached.
    Out cut = traceInto(r.g, BCM_PChargingVectorValue_PDU, pcv, (xui16)(at + 10));
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.err, "[Trace Space too small] HostVal GenVal IcidVal PChargingVectorValue ");

    // A record built by hand, since no text decodes to a choice of 9. Encoder and printer must
    // both refuse it and not guess a member of the union.
    BCM_PChargingVectorValue rec{};
    rec.mIcidVal.choice = 9;
    Out choice = encodeInto(r.g, BCM_PChargingVectorValue_PDU, &rec, 512);
    EXPECT_FALSE(choice.ok);
    EXPECT_EQ(choice.err, "[GenVal choice] GenVal IcidVal PChargingVectorValue ");
    EXPECT_EQ(traceInto(r.g, BCM_PChargingVectorValue_PDU, &rec, 512).err.rfind("[GenVal choice] ", 0), 0u);

    char tok[] = "abc";
    rec.mIcidVal.choice = BCM_GenVal_mToken_chosen;
    rec.mIcidVal.u.mToken = tok;
    // The bit now promises a parameter list while the pointer is still null from the zeroed
    // record. This is reported with the no-match number, unlike a bad choice or a lack of space.
    rec.bit_mask = BCM_PChargingVectorValue_mPChgVecPrmList_present;
    for (bool trace : {false, true}) {
        Out o = trace ? traceInto(r.g, BCM_PChargingVectorValue_PDU, &rec, 512)
                      : encodeInto(r.g, BCM_PChargingVectorValue_PDU, &rec, 512);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.errNo, apErr_NOMATCH);
        EXPECT_EQ(o.err.rfind("[pChgVecPrmList NULL] ", 0), 0u) << o.err;
    }

    // A list value must have at least one element: the address handed over is valid, but the head
    // pointer it leads to is null.
    BCM_PVisitNetIDValue_* none = nullptr;
    EXPECT_EQ(encodeInto(r.g, BCM_PVisitNetIDValue_PDU, &none, 64).err,
              "[pVisitNetIDValue NULL] PVisitNetIDValue ");
}

// From one byte up to the full size, no encoder or printer writes past its
// buffer (each buffer is a heap block of exactly that size).
TEST_F(Codec, EveryBufferSizeStaysInside)
{
    struct Case {
        xui16       pdu;
        const char* text;
    } cases[] = {
        {BCM_PVisitNetIDValue_PDU, "net1;a=[::1];b=\"x\\\"y\";c,\"Visited network\";d=1.2.3.4"},
        {BCM_PChargingFnAddrValue_PDU, "ccf=a.example;ecf=\"e\";x=y;ccf=[2001:db8::1]"},
        {BCM_PChargingVectorValue_PDU, "icid-value=\"abc\";icid-generated-at=h.x;orig-ioi=o;term-ioi=t;cha=c;g=1"},
        // A number needs room for ten digits: none of these ends the text.
        {BCM_SecurityClient_PDU, "ipsec-3gpp;q=0.5alg=hmac-md5-96prot=espmod=tunealg=aes-cbcspi-c=1spi-s=4294967295"
                                 "port-c=5062port-s=0;;spi-c=7,foo;alg=hmac-sha-1-96,tls"},
        {BCM_SecurityVerify_PDU, "digest;q=1.000,ipsec-ike;ealg=des-ede3-cbc;port-c=9,ipsec-man"},
        {BCM_TFeatureCapsValue_PDU,
         "*;+g.3gpp.trf=\"<sip:x;lr>\";+g.3gpp.home-visited=[::1];+g.3gpp.loopback=a.b;+g.3gpp.icsi-ref=tok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        void* v = resultOf(r, c.pdu, c.text);
        // The encoder takes no text flag, so its part simply runs twice; the printer's output
        // differs in length between the two forms and needs both.
        for (bool text : {true, false}) {
            // The first runs have room to spare and give the exact sizes, NUL included. Every
            // smaller size must then fail, and that very size must succeed.
            Out enc = encodeInto(r.g, c.pdu, v, 1024);
            Out trc = traceInto(r.g, c.pdu, v, 4096, text);
            ASSERT_TRUE(enc.ok && trc.ok);
            for (xui16 n = 1; n < enc.text.size(); ++n)
                EXPECT_FALSE(encodeInto(r.g, c.pdu, v, n).ok) << n;
            EXPECT_TRUE(encodeInto(r.g, c.pdu, v, (xui16)enc.text.size()).ok);
            for (xui16 n = 1; n < trc.text.size(); ++n)
                EXPECT_FALSE(traceInto(r.g, c.pdu, v, n, text).ok) << n;
            EXPECT_TRUE(traceInto(r.g, c.pdu, v, (xui16)trc.text.size(), text).ok);
        }
    }
}

// The source table is complete: every value decodes, encodes and prints.
TEST_F(Codec, EveryValueDecodesEncodesAndPrints)
{
    struct Case {
        xui16       pdu;
        const char* text;
        const char* enc;
        const char* traceHead;
    } cases[] = {
        {BCM_PVisitNetIDValue_PDU, "net1 ;p=1", "net1;p=1", "pointer PVisitNetIDValue ::\n"},
        {BCM_PChargingFnAddrValue_PDU, "ccf=a.b", "ccf=a.b", "pointer PChargingFnAddrValue ::\n"},
        {BCM_PChargingVectorValue_PDU, "icid-value=x", "icid-value=x", "value PChargingVectorValue ::\n"},
        {BCM_SecurityClient_PDU, "Digest", "digest", "pointer SecurityClient ::\n"},
        {BCM_SecurityServer_PDU, "tls ,x", "tls,x", "pointer SecurityServer ::\n"},
        {BCM_SecurityVerify_PDU, "ipsec-man;prot=ah", "ipsec-man;prot=ah", "pointer SecurityVerify ::\n"},
        {BCM_TFeatureCapsValue_PDU, "*", "*", "value TFeatureCapsValue ::\n"},
        {BCM_PUEFlowInfoValue_PDU, "sig;dst=x", "sig;dst=x", "pointer PUEFlowInfoValue ::\n"},
    };
    // A new PDU stops the build here until it gets a row in the table above.
    static_assert(std::size(cases) == BcmSipAbnf_PDU_NUM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        void* v = r.decode(c.pdu, c.text);
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        EXPECT_EQ(r.encode(c.pdu, v), c.enc);
        // A search at position 0: the first line must stand at the very start of the output, the
        // rest is not compared.
        EXPECT_EQ(r.trace(c.pdu, v).rfind(c.traceHead, 0), 0u);
    }
}

TEST_F(Codec, DecodeEncodeTraceTakeNoHeapAfterWarmUp)
{
    std::string enc;
    for (const char* t : {"icid-value=\"abc\";orig-ioi=home1.net;cha=x1"}) {
        // The first round trip may allocate, so its count is dropped; the second, on the same
        // text, must need no heap.
        r.roundTripAllocs(BCM_PChargingVectorValue_PDU, t, &enc);
        EXPECT_EQ(r.roundTripAllocs(BCM_PChargingVectorValue_PDU, t, &enc), 0);
        EXPECT_TRUE(r.ok);
    }
    // These values had no first run of their own: the warm-up is one for the whole run object, not
    // one for each kind of value.
    EXPECT_EQ(r.roundTripAllocs(BCM_PVisitNetIDValue_PDU, "\"v n\";p=1,net2", &enc), 0);
    EXPECT_EQ(r.roundTripAllocs(BCM_PChargingFnAddrValue_PDU, "ccf=a.example;ecf=x", &enc), 0);
    EXPECT_EQ(r.roundTripAllocs(BCM_SecurityVerify_PDU, kNineItems, &enc), 0);
    EXPECT_EQ(r.roundTripAllocs(BCM_TFeatureCapsValue_PDU, "*;+g.3gpp.trf=\"<sip:a;lr>\";+g.3gpp.icsi-ref=x", &enc),
              0);
    EXPECT_TRUE(r.ok);
}

// ---------------------------------------------------------------------------
// P-UE-Flow-Info.

TEST_F(Codec, FlowInfoValues)
{
    // Media names and parameter names ignore case, and a flow may have no parameters, as "sig"
    // shows. Unlike the other parameter lists there is no generic form, so foo=1 is left over, and
    // so is the x of "audiox" after the keyword audio.
    struct Case {
        const char* text;
        int         flows;   // 0: fails with 36
    } cases[] = {
        {"audio;src=10.1.1.1", 1},
        {"AUDIO;SRC=10.1.1.1;msrc=\"x\";dst=abc , video;src=[2001:db8::5],sig,application;dst=h.example", 4},
        {"audio;src=10.1.1.1;", 0},
        {"audio;src=10.1.1.1,", 0},
        {"audiox;src=10.1.1.1", 0},
        {"audio;foo=1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto* head = r.decode<BCM_PUEFlowInfoValue_*>(BCM_PUEFlowInfoValue_PDU, c.text);
        if (c.flows == 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, apErr_LEFTOVER);
            continue;
        }
        ASSERT_TRUE(r.ok);
        int n = 0;
        for (BCM_PUEFlowInfoValue_* f = *head; f != nullptr; f = f->next)
            ++n;
        EXPECT_EQ(n, c.flows);
    }
    r.decode(BCM_PUEFlowInfoValue_PDU, " audio");
    EXPECT_FALSE(r.ok);
    // With a blank in front not even the first rule matches, which gives the no-match number; the
    // leftover number needs a value that was read at least in part.
    EXPECT_EQ(r.g->mErrNo, apErr_NOMATCH);

    auto* head = r.decode<BCM_PUEFlowInfoValue_*>(BCM_PUEFlowInfoValue_PDU, "Audio;Msrc=a.b;dst=\"q\",sig");
    ASSERT_TRUE(r.ok);
    const BCM_UEValType& a = (*head)->value;
    EXPECT_EQ(a.mUEValTypePrm, BCM_maudio);
    ASSERT_NE(a.mUEValList, nullptr);
    EXPECT_EQ(a.mUEValList->value.choice, BCM_UEValVecPrm_mmsrc_chosen);
    EXPECT_EQ(a.mUEValList->next->value.choice, BCM_UEValVecPrm_mdst_chosen);
    EXPECT_EQ((*head)->next->value.mUEValTypePrm, BCM_msig);
    // A flow without parameters is decoded with a null list. The encoder and the printer refuse
    // such a flow, as FlowInfoEncodeAndTrace checks, so not every decoded value can be written
    // back.
    EXPECT_EQ((*head)->next->value.mUEValList, nullptr);
}

TEST_F(Codec, FlowInfoEncodeAndTrace)
{
    void* v = resultOf(r, BCM_PUEFlowInfoValue_PDU, "audio;src=10.0.0.1, video ; dst = abc");
    Out enc = encodeInto(r.g, BCM_PUEFlowInfoValue_PDU, v, 256);
    ASSERT_TRUE(enc.ok) << enc.err;
    // 32 characters and the NUL; the explicit length of 33 takes the literal's own terminator into
    // the string.
    EXPECT_EQ(enc.text, std::string("audio;src=10.0.0.1,video;dst=abc", 33));
    const char want[] = "pointer PUEFlowInfoValue ::\n"
                        "{\n"
                        "  mUEValType {\n"
                        "    maudio\n"
                        "    mUEValList {\n"
                        "      mUEValVecPrm {\n"
                        "        msrc {\n"
                        "          mGenVal {\n"
                        "            mHostVal {\n"
                        "              mIpv4 10.0.0.1\n"
                        "            }\n"
                        "          }\n"
                        "        }\n"
                        "      }\n"
                        "    }\n"
                        "  }\n"
                        "  mUEValType {\n"
                        "    mvideo\n"
                        "    mUEValList {\n"
                        "      mUEValVecPrm {\n"
                        "        mdst {\n"
                        "          mGenVal {\n"
                        "            mToken abc\n"
                        "          }\n"
                        "        }\n"
                        "      }\n"
                        "    }\n"
                        "  }\n"
                        "}\n";
    Out trc = traceInto(r.g, BCM_PUEFlowInfoValue_PDU, v, sizeof(want));
    ASSERT_TRUE(trc.ok) << trc.err;
    EXPECT_EQ(trc.text, std::string(want, sizeof(want)));
    // Starts at one byte and stops one short of the full text, whose exact size has just
    // succeeded.
    for (xui16 n = 1; n < sizeof(want); ++n)
        EXPECT_FALSE(traceInto(r.g, BCM_PUEFlowInfoValue_PDU, v, n).ok);
    for (xui16 n = 1; n < enc.text.size(); ++n)
        EXPECT_FALSE(encodeInto(r.g, BCM_PUEFlowInfoValue_PDU, v, n).ok);

    // "video" decodes, but its parameter list is null, and here that is an error and not an empty
    // list.
    void* bare = resultOf(r, BCM_PUEFlowInfoValue_PDU, "video");
    Out noList = encodeInto(r.g, BCM_PUEFlowInfoValue_PDU, bare, 256);
    EXPECT_FALSE(noList.ok);
    EXPECT_EQ(noList.errNo, apErr_NOMATCH);
    EXPECT_EQ(noList.err, "[uEValList NULL] UEValType PUEFlowInfoValue ");
    EXPECT_EQ(traceInto(r.g, BCM_PUEFlowInfoValue_PDU, bare, 256).err.rfind("[uEValList NULL] ", 0), 0u);
}

// ---------------------------------------------------------------------------
// Security-Client, Security-Server, Security-Verify.

namespace {

// A decoded value in short: each mechanism as its basic value or its other
// name in quotes, each group after ";" as its items.
template <typename Node>
std::string secShape(const Node* head)
{
    // Known names and values appear as their enum numbers, so "digest;q=0.5alg=hmac-md5-96,tls"
    // gives "0;q=0.5 alg=0,1". Semicolons separate groups and blanks separate the items within
    // one, which lets a table row tell the two apart.
    std::string s;
    for (const Node* m = head; m != nullptr; m = m->next) {
        if (m != head)
            s += ",";
        const BCM_SecMechanismName& n = m->value.mSecMechanismName;
        s += n.choice == BCM_SecMechanismName_mBasicSecMechName_chosen ? std::to_string(n.u.mBasicSecMechName)
             : n.choice == BCM_SecMechanismName_mOtherSecMechName_chosen
                 ? "'" + std::string(n.u.mOtherSecMechName) + "'"
                 : "?";
        // Without its bit the list pointer is not looked at.
        if ((m->value.bit_mask & BCM_SecMechanism_mSecMechParmList_present) == 0)
            continue;
        for (const BCM_SecMechParmList_* g = m->value.mSecMechParmList; g != nullptr; g = g->next) {
            const BCM_SecMechParm& p = g->value;
            std::string items;
            // Adds an item if its bit is set, with a blank before it unless it is the first. The
            // calls below follow the order in which the grammar takes the items.
            auto add = [&](xui16 bit, const std::string& item) {
                if ((p.bit_mask & bit) != 0)
                    items += (items.empty() ? "" : " ") + item;
            };
            add(BCM_SecMechParm_mPreference_present, "q=" + std::string(p.mPreference));
            add(BCM_SecMechParm_mAlgorithm_present, "alg=" + std::to_string(p.mAlgorithm));
            add(BCM_SecMechParm_mProtocol_present, "prot=" + std::to_string(p.mProtocol));
            add(BCM_SecMechParm_mMode_present, "mod=" + std::to_string(p.mMode));
            add(BCM_SecMechParm_mEncryptAlgorithm_present, "ealg=" + std::to_string(p.mEncryptAlgorithm));
            add(BCM_SecMechParm_mSpi_c_present, "spi-c=" + std::to_string(p.mSpi_c));
            add(BCM_SecMechParm_mSpi_s_present, "spi-s=" + std::to_string(p.mSpi_s));
            add(BCM_SecMechParm_mPort_c_present, "port-c=" + std::to_string(p.mPort_c));
            add(BCM_SecMechParm_mPort_s_present, "port-s=" + std::to_string(p.mPort_s));
            // A bit outside the nine known items shows as "?", so that a stray one makes the
            // comparison fail.
            if ((p.bit_mask & ~BCM_SecMechParm_items) != 0)
                items += " ?";
            // Written for an empty group too: "digest;;" must come out as "0;;", with two groups.
            s += ";" + items;
        }
    }
    return s;
}

}  // namespace

TEST_F(Codec, SecurityValues)
{
    // A known name wins as soon as its letters match: "digestx" is digest with x left over, not
    // another name, while "ipsec-foo" matches no known name and is kept as text. q is 0 with up to
    // three decimals, or 1 with zeros only, so 1.5 fails and "0." passes. Ports are not held to
    // 65535: 99999 is accepted.
    struct Case {
        const char* text;
        const char* shape;   // null: the decode fails with err
        // Looked at only in rows without a shape. A text that fails at its first character gives
        // no-match; one that fails later gives leftover.
        xui16       err;
    } cases[] = {
        {"ipsec-3gpp;alg=hmac-sha-1-96;spi-c=1234;spi-s=5678;port-c=5062;port-s=5064",
         "4;alg=1;spi-c=1234;spi-s=5678;port-c=5062;port-s=5064", 0},
        {"IPSEC-3GPP;ALG=HMAC-SHA-1-96;SPI-C=1234;SPI-S=5678;PORT-C=5062;PORT-S=5064",
         "4;alg=1;spi-c=1234;spi-s=5678;port-c=5062;port-s=5064", 0},
        {"IPSEC-3GPP;ALG=HMAC-SHA-1-96;PROT=ESP", "4;alg=1;prot=1", 0},
        {"digest,tls,ipsec-ike,ipsec-man,ipsec-3gpp", "0,1,2,3,4", 0},
        {"ipsec_3gpp", "'ipsec_3gpp'", 0},
        {"ipsec-foo;q=1", "'ipsec-foo';q=1", 0},
        {"digestx", nullptr, apErr_LEFTOVER},
        {"tls-psk", nullptr, apErr_LEFTOVER},
        {"ipsec-3gppx", nullptr, apErr_LEFTOVER},
        // Items of one group follow one another in bit order only.
        {"digest;q=0.5alg=hmac-md5-96", "0;q=0.5 alg=0", 0},
        {"digest;alg=hmac-md5-96q=0.5", nullptr, apErr_LEFTOVER},
        {"digest;q=0alg=hmac-md5-96prot=ahmod=tunealg=nullspi-c=1spi-s=2port-c=3port-s=4",
         "0;q=0 alg=0 prot=0 mod=1 ealg=2 spi-c=1 spi-s=2 port-c=3 port-s=4", 0},
        {"digest;", "0;", 0},
        {"digest;;", "0;;", 0},
        {"digest;foo=1", nullptr, apErr_LEFTOVER},
        {"digest;q=1.000;q=0.;q=0.25;q=1", "0;q=1.000;q=0.;q=0.25;q=1", 0},
        {"digest;q=0.1234", nullptr, apErr_LEFTOVER},
        {"digest;q=2", nullptr, apErr_LEFTOVER},
        {"digest;q=1.5", nullptr, apErr_LEFTOVER},
        {"digest;ealg=des-ede3-cbc;ealg=AES-CBC", "0;ealg=0;ealg=1", 0},
        {"digest;mod=tunnel", nullptr, apErr_LEFTOVER},
        {"digest;prot=esp;mod=trans", "0;prot=1;mod=0", 0},
        {"digest \r\n ; alg\t=\r\n hmac-md5-96 ,\n tls", "0;alg=0,1", 0},
        {"digest;alg=hmac-md5-96 ", nullptr, apErr_LEFTOVER},
        {"digest,", nullptr, apErr_LEFTOVER},
        {" digest", nullptr, apErr_NOMATCH},
        {";digest", nullptr, apErr_NOMATCH},
        // Numbers: ten spi digits at most, ports of any length up to the range.
        {"digest;spi-c=4294967295;spi-s=0000000001", "0;spi-c=4294967295;spi-s=1", 0},
        {"digest;spi-c=4294967296", nullptr, apErr_LEFTOVER},
        {"digest;spi-s=12345678901", nullptr, apErr_LEFTOVER},
        {"digest;port-c=1234567890123456", nullptr, apErr_LEFTOVER},
        {"digest;port-c=99999;port-s=70000", "0;port-c=99999;port-s=70000", 0},
        {"digest;spi-c=", nullptr, apErr_LEFTOVER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto* head = r.decode<BCM_SecurityClient_*>(BCM_SecurityClient_PDU, c.text);
        if (c.shape == nullptr) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.err);
            // A failed decode reports by number alone; the message with its chain of rule names
            // belongs to the encoders and printers.
            EXPECT_STREQ(r.g->mErrMsg, "");
            continue;
        }
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        EXPECT_EQ(secShape(*head), c.shape);
    }
    // The three values share the grammar.
    for (xui16 pdu : {BCM_SecurityServer_PDU, BCM_SecurityVerify_PDU}) {
        auto* head = r.decode<BCM_SecurityServer_*>(pdu, kNineItems);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(secShape(*head), "4;q=0.1;alg=1;prot=1;mod=0;ealg=1;spi-c=1;spi-s=2;port-c=3;port-s=4");
    }
}

// A number out of range fails its group with 25; the runtime then finds the
// group's text left over.
TEST(CodecRules, SecurityNumberOutOfRange)
{
    // Calls the group rule directly, without the runtime around it. This is where the range error
    // can be seen: through apGlbDecode the same text ends as apErr_LEFTOVER, as in SecurityValues.
    apGramTest::InnerState st(kEntry);
    struct Case {
        const char* group;
        xui16       rc;
        xui16       err;
        // Characters taken from the text. A failed group gives back everything, even items already
        // read: in the third row the alg item had matched, yet 0 is used. "spi-c=12345678901" is
        // no failure: the six characters of the keyword and ten digits make 16, and the eleventh
        // digit stays.
        size_t      used;
    } cases[] = {
        {"spi-c=4294967296", 1, apErr_VALUE, 0},
        {"port-s=1234567890123456", 1, apErr_VALUE, 0},
        {"alg=hmac-md5-96port-c=99999999999", 1, apErr_VALUE, 0},
        {"spi-c=12345678901", 0, apErr_NOMATCH, 16},
        {"spi-s=4294967295", 0, apErr_NOMATCH, 16},
        {"port-c=", 0, apErr_NOMATCH, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        auto* p = st.begin<BCM_SecMechParm>(c.group);
        // The return value tells success from failure, 0 meaning that the rule matched. The error
        // number does not: an optional item that was not there leaves apErr_NOMATCH behind even
        // when the group succeeds, possibly with nothing in it.
        EXPECT_EQ(bcmSipAbnf::_xdBcmSipAbnf_BCM_SecMechParm(st.g, p), c.rc);
        EXPECT_EQ(st.g->mErrNo, c.err);
        EXPECT_EQ(st.used(), c.used);
    }
}

namespace {

// A text whose last byte is the last of a read-only page; the next page
// cannot be read either.
struct PageEndText {
    // The text must fit into one page, otherwise mText would lie before the mapping.
    explicit PageEndText(const std::string& s)
    {
        mPage = (size_t)sysconf(_SC_PAGESIZE);
        // Both pages start out writable, because the text has to be copied in before the first is
        // made read-only.
        void* m = mmap(nullptr, 2 * mPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        mBase = static_cast<xc8*>(m);
        // Counted back from the page border, so the byte after the text is the first of the
        // forbidden page. There is no NUL; the reader has only the length to go by.
        mText = mBase + mPage - s.size();
        memcpy(mText, s.data(), s.size());
        EXPECT_EQ(mprotect(mBase, mPage, PROT_READ), 0);
        EXPECT_EQ(mprotect(mBase + mPage, mPage, PROT_NONE), 0);
    }
    // The object owns both pages, so mText is valid only as long as the object is.
    ~PageEndText() { munmap(mBase, 2 * mPage); }
    size_t mPage = 0;
    xc8*   mBase = nullptr;
    xc8*   mText = nullptr;
};

}  // namespace

// Decoders read up to the last byte and write none: a write would fault on
// the read-only page, a read past the end on the next one.
TEST_F(Codec, ValuesEndingAtAPageEnd)
{
    // Each row ends in a different kind of item, for a rule tends to look one character ahead just
    // where a number, keyword or name could go on. The rows that fail matter as much, since giving
    // text back must not touch the page either.
    struct Case {
        xui16       pdu;
        const char* text;
        bool        ok;   // false: the last item is cut short
    } cases[] = {
        {BCM_SecurityClient_PDU, "ipsec-3gpp;spi-c=1234", true},
        {BCM_SecurityServer_PDU, "ipsec-3gpp;port-s=5064", true},
        {BCM_SecurityVerify_PDU, "ipsec-3gpp;spi-s=4294967295", true},
        {BCM_SecurityVerify_PDU, "digest;q=0.12", true},
        {BCM_SecurityClient_PDU, "ipsec-3gpp;port-c=99999999999", false},
        {BCM_SecurityClient_PDU, "ipsec-3gpp;ealg=nul", false},
        {BCM_TFeatureCapsValue_PDU, "*;+g.3gpp.trf=192.0.2.1", true},
        {BCM_TFeatureCapsValue_PDU, "*;+g.3gpp.loopback", false},
        {BCM_PVisitNetIDValue_PDU, "net1;p=12", true},
        {BCM_PChargingFnAddrValue_PDU, "ccf=[::1]", true},
        {BCM_PChargingVectorValue_PDU, "icid-value=\"a\"", true},
        {BCM_PUEFlowInfoValue_PDU, "audio;src=1.2.3.4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string t = c.text;
        PageEndText page(t);
        // The runtime is called here without RuleRun's decode, which would copy the text away from
        // the page border, so the arena has to be cleared by hand.
        genSlistClean(r.arena.get());
        void* out = nullptr;
        Boolean ok = apGlbDecode(r.g, c.pdu, page.mText, (xui16)t.size(), r.arena.get(), &out);
        EXPECT_EQ(ok == uTrue, c.ok) << r.g->mErrNo;
        // The text is compared by its length, as reading on to a NUL would fault.
        EXPECT_EQ(std::string(page.mText, t.size()), t);
    }
}

namespace {

// The worked printer example: a basic name with two groups, then "tls".
const char kSecurityTrace[] =
    "pointer SecurityClient ::\n"
    "{\n"
    "  mSecMechanism {\n"
    "    mSecMechanismName {\n"
    "      SecMechanismName_ipsec_3gpp\n"
    "    }\n"
    "    mSecMechParmList {\n"
    "      mSecMechParm {\n"
    "        Algorithm_hmac_sha_1_96\n"
    "      }\n"
    "      mSecMechParm {\n"
    "        mSpi_c 1\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  mSecMechanism {\n"
    "    mSecMechanismName {\n"
    "      SecMechanismName_tls\n"
    "    }\n"
    "  }\n"
    "}\n";

}  // namespace

TEST_F(Codec, SecurityTrace)
{
    // The second mechanism has no groups, so its list bit is clear and the printer leaves out the
    // whole mSecMechParmList block.
    void* v = resultOf(r, BCM_SecurityClient_PDU, "ipsec-3gpp;alg=hmac-sha-1-96;spi-c=1,tls");
    std::string want(kSecurityTrace, sizeof(kSecurityTrace));
    Out trc = traceInto(r.g, BCM_SecurityClient_PDU, v, (xui16)want.size());
    ASSERT_TRUE(trc.ok) << trc.err;
    EXPECT_EQ(trc.text, want);

    void* other = resultOf(r, BCM_SecurityVerify_PDU, "foo;q=0.;ealg=des-ede3-cbc;port-s=5");
    // Items with a fixed set of values print as one enumerator name; numbers and free text print
    // as the member's name and the value. A name outside the known set has mOtherSecMechName in
    // front of it for the same reason.
    const char otherWant[] = "pointer SecurityVerify ::\n"
                             "{\n"
                             "  mSecMechanism {\n"
                             "    mSecMechanismName {\n"
                             "      mOtherSecMechName foo\n"
                             "    }\n"
                             "    mSecMechParmList {\n"
                             "      mSecMechParm {\n"
                             "        mPreference 0.\n"
                             "      }\n"
                             "      mSecMechParm {\n"
                             "        EncryptAlgorithm_des_deb3_cbc\n"
                             "      }\n"
                             "      mSecMechParm {\n"
                             "        mPort_s 5\n"
                             "      }\n"
                             "    }\n"
                             "  }\n"
                             "}\n";
    EXPECT_EQ(traceInto(r.g, BCM_SecurityVerify_PDU, other, 1024).text, std::string(otherWant, sizeof(otherWant)));
}

TEST_F(Codec, SecurityEncoderAndPrinterFailures)
{
    // Two linked mechanisms built by hand, digest with one group and then tls, because the states
    // tested below cannot come from a decode. In each node the next pointer comes first. The names
    // are set afterwards, as the braces only zero the union.
    BCM_SecMechParm p{};
    BCM_SecMechParmList_ group{nullptr, p};
    BCM_SecurityClient_ second{nullptr, {0, {BCM_SecMechanismName_mBasicSecMechName_chosen, {}}, nullptr}};
    second.value.mSecMechanismName.u.mBasicSecMechName = BCM_SecMechanismName_tls;
    BCM_SecurityClient_ first{&second, {BCM_SecMechanism_mSecMechParmList_present,
                                        {BCM_SecMechanismName_mBasicSecMechName_chosen, {}}, &group}};
    first.value.mSecMechanismName.u.mBasicSecMechName = BCM_SecMechanismName_digest;
    BCM_SecurityClient_* head = &first;
    // A reference into the linked node, so a change to g shows in the next encode without building
    // the list again.
    BCM_SecMechParm& g = group.value;

    // Only port-s: the keyword and the number, nothing before them.
    g.bit_mask = BCM_SecMechParm_mPort_s_present;
    g.mPort_s = 5064;
    Out o = encodeInto(r.g, BCM_SecurityClient_PDU, &head, 64);
    ASSERT_TRUE(o.ok) << o.err;
    // 22 characters and the NUL.
    EXPECT_EQ(o.text, std::string("digest;port-s=5064,tls", 23));

    // The buffer sizes stop the encoder at successive points of "digest;port-s=5064,tls" and,
    // without the group, of "digest,tls". The last row has exactly the ten characters of the
    // latter and no byte for the NUL; that check comes after the value's rules are done, so no
    // rule name follows the message.
    struct Case {
        xui16       size;
        bool        groups;
        const char* err;
    } cases[] = {
        // "digest;" fits, "port-s=" and ten digits do not.
        {16, true, "[Buffer Space too small] SecMechParm SecMechParmList SecMechanism SecurityClient "},
        {6, true, "[Buffer Space too small] SecMechParmList SecMechanism SecurityClient "},
        {3, true, "[Buffer Space too small] SecMechanismName SecMechanism SecurityClient "},
        // "digest" without its group: no room for the comma, then for the NUL.
        {6, false, "[Buffer Space too small] SecurityClient "},
        {10, false, "[Enc Space too small] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        first.value.bit_mask = c.groups ? BCM_SecMechanism_mSecMechParmList_present : 0;
        Out f = encodeInto(r.g, BCM_SecurityClient_PDU, &head, c.size);
        EXPECT_FALSE(f.ok);
        EXPECT_EQ(f.errNo, apErr_NOSPACE);
        EXPECT_EQ(f.err, c.err);
    }
    first.value.bit_mask = BCM_SecMechanism_mSecMechParmList_present;
    // 24 bytes are "digest;" (7), "port-s=" (7) and the ten digits that a number must have room
    // for, although the finished text takes 23 with its NUL.
    EXPECT_TRUE(encodeInto(r.g, BCM_SecurityClient_PDU, &head, 24).ok);

    g.bit_mask = BCM_SecMechParm_mAlgorithm_present;
    // No algorithm has the number 7. The bit is set, so the item must be written, and both sides
    // stop at it with the same message.
    g.mAlgorithm = (BCM_SecAlgorithm)7;
    EXPECT_EQ(encodeInto(r.g, BCM_SecurityClient_PDU, &head, 64).err,
              "[SecMechParm choice] SecMechParm SecMechParmList SecMechanism SecurityClient ");
    EXPECT_EQ(traceInto(r.g, BCM_SecurityClient_PDU, &head, 1024).err,
              "[SecMechParm choice] SecMechParm SecMechParmList SecMechanism SecurityClient ");
    // Empties the group, which is valid, so that the bad mechanism name is the one thing wrong in
    // the next check.
    g.bit_mask = 0;

    // One more than the last known name, which is 4. The number reported is that of missing space,
    // as for other bad choices, so only the message tells the two apart.
    first.value.mSecMechanismName.u.mBasicSecMechName = (BCM_SecMechBasicName)5;
    for (bool trace : {false, true}) {
        Out f = trace ? traceInto(r.g, BCM_SecurityClient_PDU, &head, 1024)
                      : encodeInto(r.g, BCM_SecurityClient_PDU, &head, 64);
        EXPECT_EQ(f.err, "[SecMechanismName choice] SecMechanismName SecMechanism SecurityClient ");
        EXPECT_EQ(f.errNo, apErr_NOSPACE);
    }
    first.value.mSecMechanismName.u.mBasicSecMechName = BCM_SecMechanismName_digest;

    // The list bit is still set from above; with the name valid again, the null pointer is what
    // fails.
    first.value.mSecMechParmList = nullptr;
    for (bool trace : {false, true}) {
        Out f = trace ? traceInto(r.g, BCM_SecurityClient_PDU, &head, 1024)
                      : encodeInto(r.g, BCM_SecurityClient_PDU, &head, 64);
        EXPECT_EQ(f.err, "[secMechParmList NULL] SecMechanism SecurityClient ");
        EXPECT_EQ(f.errNo, apErr_NOMATCH);
    }

    // One null head serves both calls, and the message names the value by its PDU: the same empty
    // list is reported as securityVerify in one and securityServer in the other.
    BCM_SecurityVerify_* none = nullptr;
    EXPECT_EQ(encodeInto(r.g, BCM_SecurityVerify_PDU, &none, 64).err, "[securityVerify NULL] SecurityVerify ");
    EXPECT_EQ(traceInto(r.g, BCM_SecurityServer_PDU, &none, 64).err, "[securityServer NULL] SecurityServer ");
}

// ---------------------------------------------------------------------------
// Feature-Caps.

TEST_F(Codec, FeatureCapsValues)
{
    // The star is required and must come first. Only the four known indicators are accepted, each
    // with a value, and there is no generic form, so foo and trfx are left over. An indicator
    // given twice is kept twice, in the order of the text.
    struct Case {
        const char* text;
        const char* shape;   // choice:text of each indicator; null: fails with err
        xui16       err;
    } cases[] = {
        {"*", "", 0},
        {"*;+g.3gpp.trf=\"<sip:192.0.2.10;lr>\";+g.3gpp.home-visited=\"<192.0.2.20>\"",
         "2:<sip:192.0.2.10;lr> 3:<192.0.2.20>", 0},
        {"*;+G.3GPP.TRF=x ; +g.3gpp.Loopback = 1.2.3.4;+g.3gpp.icsi-ref=\"urn:x\"", "2:x 1:1.2.3.4 4:urn:x", 0},
        {"*;+g.3gpp.trf=a;+g.3gpp.trf=b", "2:a 2:b", 0},
        {"*;+g.3gpp.loopback", nullptr, apErr_LEFTOVER},
        {"*;+g.3gpp.foo=1", nullptr, apErr_LEFTOVER},
        {"*;+g.3gpp.trfx=1", nullptr, apErr_LEFTOVER},
        {"*;+g.3gpp.trf=a;", nullptr, apErr_LEFTOVER},
        {"*;", nullptr, apErr_LEFTOVER},
        {"*x", nullptr, apErr_LEFTOVER},
        {" *", nullptr, apErr_NOMATCH},
        {"+g.3gpp.trf=a", nullptr, apErr_NOMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto* v = r.decode<BCM_TFeatureCapsValue>(BCM_TFeatureCapsValue_PDU, c.text);
        if (c.shape == nullptr) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.err);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        // A lone star must leave the list bit clear, so that the value can be encoded again
        // without a list.
        EXPECT_EQ(v->bit_mask, c.shape[0] != '\0' ? BCM_TFeatureCapsValue_mTFeaCapsPrmList_present : 0);
        std::string shape;
        // Reads u.mtrf whichever indicator is set: they share one union and each carries a generic
        // value, so the choice printed before the colon is what tells them apart.
        for (const BCM_TFeaCapsPrmList_* n = v->mTFeaCapsPrmList; n != nullptr; n = n->next)
            shape += (shape.empty() ? "" : " ") + std::to_string(n->value.choice) + ":" + genValText(n->value.u.mtrf);
        EXPECT_EQ(shape, c.shape);
    }
}

TEST_F(Codec, FeatureCapsEncodeAndTrace)
{
    // Upper case and blanks in the input must be gone after encoding, while the quoted text comes
    // back with its quotes and the address with its brackets.
    void* v = resultOf(r, BCM_TFeatureCapsValue_PDU, "*;+G.3GPP.TRF = \"<sip:192.0.2.10;lr>\" ;+g.3gpp.icsi-ref=[::1]");
    Out enc = encodeInto(r.g, BCM_TFeatureCapsValue_PDU, v, 256);
    ASSERT_TRUE(enc.ok) << enc.err;
    const char wantEnc[] = "*;+g.3gpp.trf=\"<sip:192.0.2.10;lr>\";+g.3gpp.icsi-ref=[::1]";
    EXPECT_EQ(enc.text, std::string(wantEnc, sizeof(wantEnc)));
    const char want[] = "value TFeatureCapsValue ::\n"
                        "{\n"
                        "  mTFeaCapsPrmList {\n"
                        "    mTFeaCapsPrm {\n"
                        "      mtrf {\n"
                        "        mGenVal {\n"
                        "          mQStr '<sip:192.0.2.10;lr>'\n"
                        "        }\n"
                        "      }\n"
                        "    }\n"
                        "    mTFeaCapsPrm {\n"
                        "      micsi {\n"
                        "        mGenVal {\n"
                        "          mHostVal {\n"
                        "            mIpv6literal ::1\n"
                        "          }\n"
                        "        }\n"
                        "      }\n"
                        "    }\n"
                        "  }\n"
                        "}\n";
    Out trc = traceInto(r.g, BCM_TFeatureCapsValue_PDU, v, sizeof(want));
    ASSERT_TRUE(trc.ok) << trc.err;
    EXPECT_EQ(trc.text, std::string(want, sizeof(want)));

    // A zeroed record is a complete value: without the list bit the encoder writes the star alone
    // and the printer a pair of empty braces.
    BCM_TFeatureCapsValue bare{};
    EXPECT_EQ(r.encode(BCM_TFeatureCapsValue_PDU, &bare), "*");
    EXPECT_EQ(r.trace(BCM_TFeatureCapsValue_PDU, &bare), "value TFeatureCapsValue ::\n{\n}\n");

    BCM_TFeaCapsPrmList_ n{};
    n.value.choice = 5;
    // bad points at n, so the changes to n below take effect without building the record again.
    BCM_TFeatureCapsValue bad{BCM_TFeatureCapsValue_mTFeaCapsPrmList_present, &n};
    for (bool trace : {false, true}) {
        Out f = trace ? traceInto(r.g, BCM_TFeatureCapsValue_PDU, &bad, 256)
                      : encodeInto(r.g, BCM_TFeatureCapsValue_PDU, &bad, 256);
        EXPECT_EQ(f.err, "[TFeaCapsPrm choice] TFeaCapsPrm TFeaCapsPrmList TFeatureCapsValue ");
        EXPECT_EQ(f.errNo, apErr_NOSPACE);
    }
    // The indicator and its value are now valid and only the host inside is not. The chain grows
    // by the names in between, so the message shows how deep the fault lies.
    n.value.choice = BCM_TFeaCapsPrm_mvisited_chosen;
    n.value.u.mvisited.choice = BCM_GenVal_mHostVal_chosen;
    n.value.u.mvisited.u.mHostVal.choice = 7;
    EXPECT_EQ(encodeInto(r.g, BCM_TFeatureCapsValue_PDU, &bad, 256).err,
              "[HostVal choice] HostVal GenVal visited TFeaCapsPrm TFeaCapsPrmList TFeatureCapsValue ");
    bad.mTFeaCapsPrmList = nullptr;
    for (bool trace : {false, true}) {
        Out f = trace ? traceInto(r.g, BCM_TFeatureCapsValue_PDU, &bad, 256)
                      : encodeInto(r.g, BCM_TFeatureCapsValue_PDU, &bad, 256);
        EXPECT_EQ(f.err, "[tFeaCapsPrmList NULL] TFeatureCapsValue ");
        EXPECT_EQ(f.errNo, apErr_NOMATCH);
    }
    // The star fills the single byte and the NUL finds no room. Here the value's name does follow
    // the message, unlike in the security values.
    EXPECT_EQ(encodeInto(r.g, BCM_TFeatureCapsValue_PDU, &bare, 1).err, "[Enc Space too small] TFeatureCapsValue ");
}
