// Reason, Subscription-State and Event values and the Reason header line.
#include <gtest/gtest.h>

#include <functional>

#include "SipGrammarTestUtil.h"

using namespace sipMsgParser;
using namespace sipGramTest;

namespace {

// Runs a table of header values through decode, field check and encode, then damages or starves
// decoded values to pin the encoder's error text. A row whose errNo is not 0 has to fail with that
// number and stops there. An accepted row is checked on the returned structure and encoded again,
// and the result is compared with the input or with a normalized form. The second test calls the
// Reason header line rule directly and follows the list that it links from one call to the next.
TEST(SipGrammarEvent, ReasonSubStateEvent)
{
    struct Case {
        xui16                            rule;
        std::string                      in;
        xui16                            errNo;
        std::string                      encoded;   // "=": the input
        std::function<void(const void*)> check;
    };
    constexpr xui16 RS = FS_ReasonValue_PDU, SS = FS_SubStateValue_PDU, EV = FS_EventValue_PDU;
    // Rejected rows pin where a value ends: a blank after cause=1 is left over, while a blank
    // after a quoted text is consumed and missing from the encoded form.
    const Case cases[] = {
        {RS, "SIP;cause=200;text=\"Call completed elsewhere\"", 0, "=", [](const void* p) {
             const auto* v = static_cast<const FS_ReasonValue*>(p);
             EXPECT_EQ(v->mReasonProtocol.u.mBasicRsnProt, FS_BasicRsnProt_SIP);
             EXPECT_EQ(v->mReasonPrmList->value.u.mProtocolCause, 200u);
             // The length leaves out the quotes: 4 + 1 + 9 + 1 + 9 = 24 characters.
             EXPECT_EQ(v->mReasonPrmList->next->value.u.mReasonText.length, 24);
         }},
        {RS, "sip;CAUSE=16", 0, "SIP;cause=16", nullptr},
        {RS, "q.850;cause=16", 0, "Q.850;cause=16", nullptr},
        {RS, "Q.931;cause=1", 0, "=", [](const void* p) {
             // A protocol outside the basic set keeps its own spelling as a string, whereas sip
             // and q.850 in the rows above come back in upper case.
             EXPECT_STREQ(static_cast<const FS_ReasonValue*>(p)->mReasonProtocol.u.mOtherRsnProt, "Q.931");
         }},
        {RS, "SIP ;cause=1", 0, "SIP;cause=1", nullptr},
        {RS, "SIP; cause = 1", 0, "SIP;cause=1", nullptr},
        {RS, "SIP;cause=1 ", apErr_LEFTOVER, "", nullptr},
        {RS, "SIP;text=\"x\" ", 0, "SIP;text=\"x\"", nullptr},
        {RS, "SIP;cause=4294967296", 0, "=", [](const void* p) {
             // 4294967296 is one more than 32 bits hold, so the parameter falls back to the
             // generic form and its text survives the round trip.
             EXPECT_EQ(static_cast<const FS_ReasonValue*>(p)->mReasonPrmList->value.choice, FS_ReasonPrm_mGenPrm_chosen);
         }},
        {RS, "SIP;causes=5", 0, "=", nullptr},
        {RS, "SIP;text=\"" + std::string(257, 't') + "\"", apErr_LEFTOVER, "", nullptr},
        {RS, "SIPX", apErr_LEFTOVER, "", nullptr},
        {SS, "active;expires=600", 0, "=", [](const void* p) {
             const auto* v = static_cast<const FS_SubStateValue*>(p);
             EXPECT_EQ(v->mSubStateVal.u.mBasicSubStateVal, FS_BasicSSVal_active);
             EXPECT_EQ(v->mSubStatePrmList->value.u.mSubStateExpires, 600u);
         }},
        {SS, "TERMINATED;reason=NoResource;retry-after=30", 0, "terminated;reason=noresource;retry-after=30", nullptr},
        {SS, "terminated;reason=timeouts", apErr_LEFTOVER, "", nullptr},
        {SS, "terminated;reason=expired", 0, "=", [](const void* p) {
             // An unlisted reason is kept as a string; NoResource in the row above is recognized
             // and written back in lower case.
             EXPECT_STREQ(static_cast<const FS_SubStateValue*>(p)->mSubStatePrmList->value.u.mSubStateReason.u
                              .mOtherSubStateReason,
                          "expired");
         }},
        {SS, "activeX", apErr_LEFTOVER, "", nullptr},
        {SS, "waiting;x=\"q\"", 0, "=", nullptr},
        {EV, "presence.winfo;id=77;x", 0, "=", [](const void* p) {
             const auto* v = static_cast<const FS_EventValue*>(p);
             EXPECT_STREQ(v->mEventType.mEventPackage, "presence");
             EXPECT_STREQ(v->mEventType.mEventTemplateList->value, "winfo");
             EXPECT_EQ(v->mEventParamList->value.choice, FS_EventParam_mId_chosen);
             EXPECT_STREQ(v->mEventParamList->value.u.mId, "77");
             // The bare x has no value, so its presence mask stays empty.
             EXPECT_EQ(v->mEventParamList->next->value.u.mGenPrm.bit_mask, 0);
         }},
        {EV, "presence;ID=77", 0, "=", [](const void* p) {
             // The name id is matched with its case here, unlike CAUSE in the Reason rows, so ID
             // becomes a generic parameter.
             EXPECT_EQ(static_cast<const FS_EventValue*>(p)->mEventParamList->value.choice, FS_EventParam_mGenPrm_chosen);
         }},
        {EV, "presence.", apErr_LEFTOVER, "", nullptr},
        {EV, "reg", 0, "=", nullptr},
    };
    RuleRun r;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rule) + " «" + c.in.substr(0, 60) + "»");
        const void* v = r.decode(c.rule, c.in);
        if (c.errNo != 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.errNo);
            // A refused input leaves no value to check or encode.
            continue;
        }
        // Fatal on purpose: the check below dereferences v.
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        if (c.check)
            c.check(v);
        std::string enc;
        EXPECT_EQ(r.roundTripAllocs(c.rule, c.in, &enc), 0);
        EXPECT_EQ(enc, c.encoded == "=" ? c.in : c.encoded);
    }

    auto* v = r.decode<FS_ReasonValue>(RS, "SIP;cause=1");
    ASSERT_TRUE(r.ok);
    // The encoder refuses a Reason value without parameters. Its message starts with the cause in
    // brackets and then names the rules from the innermost outwards.
    v->mReasonPrmList = nullptr;
    EXPECT_EQ(r.encode(RS, v), "");
    EXPECT_STREQ(r.g->mErrMsg, "[reasonPrmList NULL] ReasonPrmList ReasonValue ");
    EXPECT_EQ(r.g->mErrNo, apErr_NOMATCH);
    auto* e = r.decode<FS_EventValue>(EV, "presence.winfo;id=7");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.trace(EV, e), "value EventValue ::\n{\n  mEventType {\n    mEventPackage presence\n"
                              "    mEventTemplateList {\n      mTokenNodot winfo\n    }\n  }\n"
                              "  mEventParamList {\n    mEventParam {\n      mId 7\n    }\n  }\n}\n");
    // The text needs 14 octets: 8 for presence, 1 for the dot and 5 for winfo. With room for 10
    // the encoder therefore fails inside the template list.
    r.encode(EV, e, 10);
    EXPECT_STREQ(r.g->mErrMsg, "[Buffer Space too small] EventTemplateList EventType EventValue ");
}

TEST(SipGrammarEvent, ReasonHeaderLines)
{
    InnerState s;
    // Two Reason lines and one foreign line; the second has a lower-case name and a blank before
    // its colon.
    auto* head = s.begin<FS_ReasonList_*>(
        "Reason: SIP;cause=200 , Q.850;cause=16\r\nreason : SIP;cause=1;text=\"a,b\"\r\nTo: x\r\n");
    *head = nullptr;
    // The list is still empty, so the current node is null; the next call passes the node that
    // this one stored, and its elements join the same list.
    ASSERT_EQ(_xdSipMsgParser_FS_ReasonList_P_1(s.g, nullptr, head), 0);
    ASSERT_EQ(_xdSipMsgParser_FS_ReasonList_P_1(s.g, *head, head), 0);
    // The To line does not match, which ends the sequence with 1 and leaves the collected elements
    // in place.
    EXPECT_EQ(_xdSipMsgParser_FS_ReasonList_P_1(s.g, *head, head), 1);
    std::vector<std::string> got;
    for (const FS_ReasonList_* n = *head; n != nullptr; n = n->next)
        got.emplace_back(n->value.value, n->value.length);
    // The blank before a comma belongs to the element and the one after it does not; the comma
    // inside the quotes splits nothing.
    EXPECT_EQ(got, (std::vector<std::string>{"SIP;cause=200 ", "Q.850;cause=16", "SIP;cause=1;text=\"a,b\""}));
}

}  // namespace
