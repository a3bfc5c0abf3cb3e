// The header value codec on value texts: common rules, values 0 to 2,
// encoders and printers, through the codec runtime.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../BcmSipAbnfInt.h"
#include "ApGrammarTestUtil.h"
#include "Bcm/BcmSipAbnf.h"
#include "UAllocCountHooks.h"

using apGramTest::RuleRun;

namespace {

const ApGlbEntry* kEntry = &BcmSipAbnf_BCM_Entry;

struct Codec : public ::testing::Test {
    RuleRun r{kEntry, 32768, 0};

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
    BCM_PChargingVectorValue* vector(const std::string& s)
    {
        auto* v = r.decode<BCM_PChargingVectorValue>(BCM_PChargingVectorValue_PDU, s);
        return r.ok ? v : nullptr;
    }
};

std::string genValText(const BCM_GenVal& v)
{
    xui32 n = 0;
    const xc8* t = bcmSipAbnf::bcmGenValText(&v, &n);
    return std::string(t, n);
}

// gen-value kinds as the table shows them.
std::string kindOf(const BCM_GenVal& v)
{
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
    EXPECT_EQ(a->next->next->value.choice, BCM_ChargeAddrPrm_mGenPrm_chosen);
    EXPECT_STREQ(a->next->next->value.u.mGenPrm.mPrmName, "ccfx");
    EXPECT_EQ(a->next->next->next, nullptr);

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
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->value.u.mQStr.value), v->value.u.mQStr.length),
                  c.stored);
    }
}

TEST_F(Codec, WhiteSpaceAndFolds)
{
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
    EXPECT_EQ(vnid(" net1"), nullptr);
    EXPECT_EQ(vnid(""), nullptr);
}

TEST_F(Codec, VisitedNetworkSpecs)
{
    BCM_PVisitNetIDValue_* v = vnid("\"Visited network number 1\",net1;ptype=x;flag");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value.choice, BCM_VNetworkSpec_mQStr_chosen);
    EXPECT_EQ(v->value.bit_mask, 0);
    ASSERT_NE(v->next, nullptr);
    const BCM_VNetworkSpec& s = v->next->value;
    EXPECT_STREQ(s.u.mToken, "net1");
    ASSERT_EQ(s.bit_mask, BCM_VNetworkSpec_mGenParmList_present);
    EXPECT_STREQ(s.mGenParmList->value.mPrmName, "ptype");
    EXPECT_STREQ(s.mGenParmList->next->value.mPrmName, "flag");
    EXPECT_EQ(s.mGenParmList->next->value.bit_mask, 0);
}

TEST_F(Codec, ChargingVectorRules)
{
    BCM_PChargingVectorValue* v =
        vector("icid-value=\"abc\";orig-ioi=home1.net;term-ioi=\"visited\";cha=x1;icid-generated-at=[2001:db8::9]");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(kindOf(v->mIcidVal), "qstr");
    ASSERT_EQ(v->bit_mask, BCM_PChargingVectorValue_mPChgVecPrmList_present);
    const BCM_PChgVecPrmList_* n = v->mPChgVecPrmList;
    EXPECT_EQ(n->value.choice, BCM_PChgVecPrm_mOrigIoi_chosen);
    EXPECT_EQ(n->next->value.choice, BCM_PChgVecPrm_mTermIoi_chosen);
    EXPECT_EQ(n->next->next->value.choice, BCM_PChgVecPrm_mChaParm_chosen);
    const BCM_PChgVecPrm& at = n->next->next->next->value;
    EXPECT_EQ(at.choice, BCM_PChgVecPrm_mIcidGenAddr_chosen);
    EXPECT_EQ(at.u.mIcidGenAddr.choice, BCM_Host_mIpv6literal_chosen);
    EXPECT_STREQ(at.u.mIcidGenAddr.u.mIpv6literal, "2001:db8::9");

    BCM_PChargingVectorValue* bare = vector("icid-value=abc");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->bit_mask, 0);
    EXPECT_EQ(bare->mPChgVecPrmList, nullptr);

    for (const char* bad : {"orig-ioi=a;icid-value=b", "icid-value=abc=", "icid-value=", "icid-value=a;"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(vector(bad), nullptr);
    }
}

// Every node and string comes from the arena; a full one fails with 20.
TEST(CodecArena, FullArenaFailsWith20)
{
    RuleRun r(kEntry, 512, 0);
    std::string many = "net1";
    for (int i = 0; i < 40; ++i)
        many += ",net" + std::to_string(i);
    r.decode(BCM_PVisitNetIDValue_PDU, many);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.g->mErrNo, apErr_ARENAFULL);
}

// ---------------------------------------------------------------------------
// Encoders and printers.

namespace {

// Runs an encoder or printer into a heap buffer of exactly size bytes.
struct Out {
    bool        ok;
    std::string text;       // up to and with the NUL
    std::string err;
    xui16       errNo;
};

Out encodeInto(ApGlb* g, xui16 pdu, void* v, xui16 size)
{
    std::vector<xc8> buf(size);
    xc8* p = buf.data();
    xui16 used = 0;
    Out o;
    o.ok = apGlbEncode(g, pdu, v, &p, &used, size) == uTrue;
    if (o.ok)
        o.text.assign(buf.data(), (size_t)used + 1);
    o.err = g->mErrMsg;
    o.errNo = g->mErrNo;
    return o;
}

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
        std::string want(c.trace, strlen(c.trace) + 1);
        Out o = traceInto(r.g, c.pdu, v, (xui16)want.size());
        ASSERT_TRUE(o.ok) << o.err;
        EXPECT_EQ(o.text, want);
        // One byte less has no room for the closing NUL.
        EXPECT_FALSE(traceInto(r.g, c.pdu, v, (xui16)(want.size() - 1)).ok);
    }
    void* v = resultOf(r, BCM_PChargingVectorValue_PDU, "icid-value=\"abc\"");
    Out hex = traceInto(r.g, BCM_PChargingVectorValue_PDU, v, 512, false);
    EXPECT_NE(hex.text.find("      mQStr '616263'H\n"), std::string::npos) << hex.text;
}

TEST_F(Codec, GenericParameterAndSpecTrace)
{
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
    Out small = encodeInto(r.g, BCM_PVisitNetIDValue_PDU, v, 8);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.errNo, apErr_NOSPACE);
    EXPECT_EQ(small.err.rfind("[Buffer Space too small] ", 0), 0u) << small.err;
    EXPECT_EQ(small.err.substr(small.err.size() - 17), "PVisitNetIDValue ") << small.err;

    // Out of trace space inside the ICID's host.
    void* pcv = resultOf(r, BCM_PChargingVectorValue_PDU, "icid-value=host.example;orig-ioi=o");
    Out full = traceInto(r.g, BCM_PChargingVectorValue_PDU, pcv, 1024);
    ASSERT_TRUE(full.ok);
    size_t at = full.text.find("      mHostNameVal host.example");
    ASSERT_NE(at, std::string::npos);
    Out cut = traceInto(r.g, BCM_PChargingVectorValue_PDU, pcv, (xui16)(at + 10));
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.err, "[Trace Space too small] HostVal GenVal IcidVal PChargingVectorValue ");

    BCM_PChargingVectorValue rec{};
    rec.mIcidVal.choice = 9;
    Out choice = encodeInto(r.g, BCM_PChargingVectorValue_PDU, &rec, 512);
    EXPECT_FALSE(choice.ok);
    EXPECT_EQ(choice.err, "[GenVal choice] GenVal IcidVal PChargingVectorValue ");
    EXPECT_EQ(traceInto(r.g, BCM_PChargingVectorValue_PDU, &rec, 512).err.rfind("[GenVal choice] ", 0), 0u);

    char tok[] = "abc";
    rec.mIcidVal.choice = BCM_GenVal_mToken_chosen;
    rec.mIcidVal.u.mToken = tok;
    rec.bit_mask = BCM_PChargingVectorValue_mPChgVecPrmList_present;
    for (bool trace : {false, true}) {
        Out o = trace ? traceInto(r.g, BCM_PChargingVectorValue_PDU, &rec, 512)
                      : encodeInto(r.g, BCM_PChargingVectorValue_PDU, &rec, 512);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.errNo, apErr_NOMATCH);
        EXPECT_EQ(o.err.rfind("[pChgVecPrmList NULL] ", 0), 0u) << o.err;
    }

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        void* v = resultOf(r, c.pdu, c.text);
        for (bool text : {true, false}) {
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

TEST_F(Codec, RowsNotBuiltFailWithoutText)
{
    for (xui16 pdu = BCM_SecurityClient_PDU; pdu < BCM_PUEFlowInfoValue_PDU; ++pdu) {
        r.decode(pdu, "x");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.g->mErrNo, apErr_NOMATCH);
        EXPECT_STREQ(r.g->mErrMsg, "");
    }
}

TEST_F(Codec, DecodeEncodeTraceTakeNoHeapAfterWarmUp)
{
    std::string enc;
    for (const char* t : {"icid-value=\"abc\";orig-ioi=home1.net;cha=x1"}) {
        r.roundTripAllocs(BCM_PChargingVectorValue_PDU, t, &enc);
        EXPECT_EQ(r.roundTripAllocs(BCM_PChargingVectorValue_PDU, t, &enc), 0);
        EXPECT_TRUE(r.ok);
    }
    EXPECT_EQ(r.roundTripAllocs(BCM_PVisitNetIDValue_PDU, "\"v n\";p=1,net2", &enc), 0);
    EXPECT_EQ(r.roundTripAllocs(BCM_PChargingFnAddrValue_PDU, "ccf=a.example;ecf=x", &enc), 0);
}

// ---------------------------------------------------------------------------
// P-UE-Flow-Info.

TEST_F(Codec, FlowInfoValues)
{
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
    EXPECT_EQ(r.g->mErrNo, apErr_NOMATCH);

    auto* head = r.decode<BCM_PUEFlowInfoValue_*>(BCM_PUEFlowInfoValue_PDU, "Audio;Msrc=a.b;dst=\"q\",sig");
    ASSERT_TRUE(r.ok);
    const BCM_UEValType& a = (*head)->value;
    EXPECT_EQ(a.mUEValTypePrm, BCM_maudio);
    ASSERT_NE(a.mUEValList, nullptr);
    EXPECT_EQ(a.mUEValList->value.choice, BCM_UEValVecPrm_mmsrc_chosen);
    EXPECT_EQ(a.mUEValList->next->value.choice, BCM_UEValVecPrm_mdst_chosen);
    EXPECT_EQ((*head)->next->value.mUEValTypePrm, BCM_msig);
    EXPECT_EQ((*head)->next->value.mUEValList, nullptr);
}

TEST_F(Codec, FlowInfoEncodeAndTrace)
{
    void* v = resultOf(r, BCM_PUEFlowInfoValue_PDU, "audio;src=10.0.0.1, video ; dst = abc");
    Out enc = encodeInto(r.g, BCM_PUEFlowInfoValue_PDU, v, 256);
    ASSERT_TRUE(enc.ok) << enc.err;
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
    for (xui16 n = 1; n < sizeof(want); ++n)
        EXPECT_FALSE(traceInto(r.g, BCM_PUEFlowInfoValue_PDU, v, n).ok);
    for (xui16 n = 1; n < enc.text.size(); ++n)
        EXPECT_FALSE(encodeInto(r.g, BCM_PUEFlowInfoValue_PDU, v, n).ok);

    void* bare = resultOf(r, BCM_PUEFlowInfoValue_PDU, "video");
    Out noList = encodeInto(r.g, BCM_PUEFlowInfoValue_PDU, bare, 256);
    EXPECT_FALSE(noList.ok);
    EXPECT_EQ(noList.errNo, apErr_NOMATCH);
    EXPECT_EQ(noList.err, "[uEValList NULL] UEValType PUEFlowInfoValue ");
    EXPECT_EQ(traceInto(r.g, BCM_PUEFlowInfoValue_PDU, bare, 256).err.rfind("[uEValList NULL] ", 0), 0u);
}
