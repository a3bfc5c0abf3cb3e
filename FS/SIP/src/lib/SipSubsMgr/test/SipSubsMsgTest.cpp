// Tests of the subscription messages: requests and responses with their
// subscription headers on the dialog layer, Subscription-State, and the
// sends' ownership of the message.
#include <gtest/gtest.h>

#include <cstring>

#include "SipSubsMachineTestUtil.h"
#include "UTestSupport.h"

namespace {

using dlgtest::headerOf;
using substest::MachineTest;
using substest::SubsUsage;

// subsTail matches header names against this list exactly, case included. A subscription header
// missing here would count as one of the dialog layer's, and would fail the tail check whenever it
// follows a listed one.
const std::vector<std::string> kSubsHdrs = {"Event", "Allow-Events", "Accept", "Expires", "Min-Expires",
                                            "P-Asserted-Identity", "Subscription-State"};

// Gives "" when encoding fails, so a later comparison fails instead of reading a half-filled
// buffer. The message is only read: the caller still has to delete it.
std::string encode(SipMsgId id)
{
    // One buffer serves all calls and is overwritten by the next, which is why the text is copied
    // into a string of its exact length before returning.
    static xc8 buf[8192];
    xui32      len = 0;
    return sipMsgEncode(id, buf, sizeof(buf), &len) == sipRtn_OK ? std::string(buf, len) : "";
}

// The header names of a text in their order, Content-Length left out.
std::vector<std::string> names(const std::string& text)
{
    std::vector<std::string> out;
    // The search starts at the end of the first line, so the request or status line is not taken
    // for a header. From here on p stands on the CRLF in front of the next header.
    size_t p = text.find("\r\n");
    // The blank line after the headers shows as two CRLFs in a row at p and ends the loop before
    // any body is read. An empty text finds no CRLF and yields an empty list.
    while (p != std::string::npos && p + 2 < text.size() && text.compare(p, 4, "\r\n\r\n") != 0) {
        // For "\r\nEvent: reg" the name starts at p + 2 and the colon is at p + 7, so the length
        // is 7 - 2 = 5, "Event".
        size_t colon = text.find(':', p + 2);
        std::string n = text.substr(p + 2, colon - p - 2);
        // Content-Length belongs to neither group and would break the check in subsTail if it came
        // after the subscription headers.
        if (n != "Content-Length")
            out.push_back(n);
        p = text.find("\r\n", p + 2);
    }
    return out;
}

// The subscription headers of a text, which must close its header list.
std::vector<std::string> subsTail(const std::string& text)
{
    std::vector<std::string> all = names(text), tail;
    // Starting at the end makes a text without subscription headers pass: the span below is then
    // 0, the same as the empty tail.
    size_t first = all.size();
    for (size_t i = 0; i < all.size(); i++)
        if (std::find(kSubsHdrs.begin(), kSubsHdrs.end(), all[i]) != kSubsHdrs.end()) {
            first = std::min(first, i);
            tail.push_back(all[i]);
        }
    // The span from the first subscription header to the end must hold nothing else. With six
    // headers and matches at 4 and 5 it is 6 - 4 = 2, equal to the tail; a dialog header between
    // or after them makes the span larger than the tail.
    EXPECT_EQ(all.size() - first, tail.size()) << "subscription headers after the dialog layer's:\n" << text;
    return tail;
}

class SubsMsg : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // Cleared after the base's SetUp, so that nothing set there can outlast it.
        SubsUsage::sRun = false;
    }

    // A notifier holding the peer's SUBSCRIBE, its package "reg" and id 7.
    SipSubsCtx* notifier(const std::string& callId = "n1@x.test")
    {
        SipSubsCtx* c = fromSubscriber("Event: reg;id=7\r\nExpires: 600\r\n", callId);
        // The fatal ASSERT macros need a function returning void, so a null is recorded here and
        // handed on; the tests assert on it before they use the context.
        EXPECT_NE(c, nullptr);
        return c;
    }
    // A subscriber whose SUBSCRIBE the peer answered, then sent a NOTIFY.
    SipSubsCtx* notifiedSubscriber()
    {
        SipSubsCtx* c = subscriber("reg");
        if (c == nullptr)
            return nullptr;
        SipMsgId req = 0;
        c->expires = 600;
        // The order matters: the request has to be sent before its text can be read back, and the
        // peer's 200 is made from that text so that it answers this very request.
        EXPECT_TRUE(sipSubsMsgMakeRequest(c, sipMethod_SUBSCRIBE, &req));
        EXPECT_TRUE(sipSubsSendMsg(c->dlgId, req));
        std::string sent = lastSent();
        EXPECT_EQ(fromPeer(dlgtest::peerRsp(200, sent, "pt")), sipRtn_OK);
        // The NOTIFY repeats the tag "pt" that the 200 brought, which places it in the dialog the
        // answer established. It is left unanswered, so that a test can build responses to it.
        EXPECT_EQ(fromPeer(dlgtest::peerReq("NOTIFY", "nfy1", "pt", "st1", 1, "s1@x.test",
                                            "Event: reg\r\nSubscription-State: active\r\n")),
                  sipRtn_OK);
        return c;
    }
};

TEST_F(SubsMsg, RequestsCarryTheSubscriptionHeadersInOrderAfterTheDialogs)
{
    SipSubsCtx* n = notifier();
    SipSubsCtx* s = subscriber("reg");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(s, nullptr);
    // The two contexts cover both sides: the subscriber sends SUBSCRIBE and REFER, the notifier
    // NOTIFY. The REFER and NOTIFY rows fill in Accept, identity and expiry as well, to show that
    // these stay out of such requests.
    const struct {
        SipSubsCtx*              c;
        SipMethod                m;
        // The text "null" stands for no id and gives a plain "reg", whereas an empty id is still
        // written, as "reg;id=". An empty accept or paid leaves its header out.
        const char *             evtId, *accept, *paid;
        xui32                    expires;
        std::vector<std::string> hdrs;
        const char*              event; // the Event header's value
    } cases[] = {
        {s, sipMethod_SUBSCRIBE, "7", "application/reginfo+xml", "<sip:p@x.test>", 600,
         {"Event", "Allow-Events", "Accept", "Expires", "P-Asserted-Identity"}, "reg;id=7"},
        {s, sipMethod_SUBSCRIBE, "null", "", "", 3600, {"Event", "Allow-Events", "Expires"}, "reg"},
        {s, sipMethod_SUBSCRIBE, "", "", "", 0, {"Event", "Allow-Events", "Expires"}, "reg;id="},
        {s, sipMethod_REFER, "null", "text/plain", "<sip:p@x.test>", 600, {"Event", "Allow-Events"}, "reg"},
        {n, sipMethod_NOTIFY, "7", "text/plain", "<sip:p@x.test>", 600, {"Event", "Allow-Events"}, "reg;id=7"},
    };
    // The rows share the contexts, so each sets all four fields; otherwise a value of the row
    // before would leak into the next request.
    for (const auto& k : cases) {
        snprintf(k.c->evtId, sizeof(k.c->evtId), "%s", k.evtId);
        snprintf(k.c->acceptCont, sizeof(k.c->acceptCont), "%s", k.accept);
        snprintf(k.c->paid, sizeof(k.c->paid), "%s", k.paid);
        k.c->expires = k.expires;
        SipMsgId id = 0;
        ASSERT_TRUE(sipSubsMsgMakeRequest(k.c, k.m, &id)) << k.m << " " << k.evtId;
        std::string text = encode(id);
        // The checks work on the copied text, so the message can go first and a failing check
        // leaves nothing behind.
        sipMsgDelete(id);
        SCOPED_TRACE(text);
        // Only as many characters as the method's name has are compared, since the request URI and
        // version follow it on the line.
        EXPECT_EQ(text.compare(0, strlen(STR_SipMethod(k.m, uTrue)), STR_SipMethod(k.m, uTrue)), 0);
        EXPECT_EQ(subsTail(text), k.hdrs);
        EXPECT_EQ(headerOf(text, "Event"), k.event);
        EXPECT_EQ(headerOf(text, "Allow-Events"), "reg");
        if (k.m == sipMethod_SUBSCRIBE) {
            EXPECT_EQ(headerOf(text, "Expires"), std::to_string(k.expires));
        }
        // Five headers occur only in the first row, the one SUBSCRIBE with both an accept type and
        // an identity.
        if (k.hdrs.size() == 5) {
            EXPECT_EQ(headerOf(text, "Accept"), k.accept);
            EXPECT_EQ(headerOf(text, "P-Asserted-Identity"), k.paid);
        }
    }
}

TEST_F(SubsMsg, RequestsTheSideMayNotSendOrWithoutAPackageAreRefusedAndNothingIsLeft)
{
    SipSubsCtx* n = notifier();
    SipSubsCtx* s = subscriber("reg");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(s, nullptr);
    // The count rises by one for each message made and not yet deleted, so an equal count later
    // shows that the refused calls kept none.
    const xui32 before = held();
    ULogCapture log("subsreq", ULogCapture::kAllLevels, ~0u);
    const struct {
        SipSubsCtx* c;
        SipMethod   m;
    } wrong[] = {{s, sipMethod_NOTIFY}, {n, sipMethod_SUBSCRIBE}, {n, sipMethod_REFER}, {n, sipMethod_INFO}};
    for (const auto& k : wrong) {
        // A value that is neither zero nor likely to be a new id shows up either kind of write to
        // the out-parameter.
        SipMsgId id = 0x55;
        EXPECT_FALSE(sipSubsMsgMakeRequest(k.c, k.m, &id)) << k.m;
        EXPECT_EQ(id, 0x55u) << "out-parameter untouched";
    }
    EXPECT_TRUE(log.has("invalid SIP method(")) << log.text();

    // The dialog layer made the message: the builder deletes it, once.
    s->event[0] = '\0';
    // The missing package is noticed while the Event header is added, when the message already
    // exists. That makes this the case where the count of held messages tells whether the builder
    // cleaned up.
    SipMsgId id = 0x55;
    EXPECT_FALSE(sipSubsMsgMakeRequest(s, sipMethod_SUBSCRIBE, &id));
    EXPECT_EQ(id, 0x55u);
    EXPECT_TRUE(log.has("no event package name in subscription context")) << log.text();
    EXPECT_TRUE(log.has("FAIL sipSubsMsgAddEventHdr")) << log.text();
    EXPECT_EQ(held(), before);

    // Arguments.
    EXPECT_FALSE(sipSubsMsgMakeRequest(nullptr, sipMethod_SUBSCRIBE, &id));
    EXPECT_FALSE(sipSubsMsgMakeRequest(s, sipMethod_SUBSCRIBE, nullptr));
    // The id is saved and put back after the check, so the context is not left without its dialog.
    const SipDlgId d = s->dlgId;
    s->dlgId = 0;
    EXPECT_FALSE(sipSubsMsgMakeRequest(s, sipMethod_SUBSCRIBE, &id));
    EXPECT_TRUE(log.has("SipDlgId is invalid"));
    s->dlgId = d;
    EXPECT_EQ(held(), before);
}

TEST_F(SubsMsg, ResponsesCarryTheHeadersOfTheirCode)
{
    SipSubsCtx* n = notifier();
    SipSubsCtx* s = notifiedSubscriber();
    ASSERT_NE(n, nullptr);
    ASSERT_NE(s, nullptr);
    // This is the value the 200 to a SUBSCRIBE must report in Expires, in place of the 600 the
    // peer asked for.
    n->expires = 1800;
    // The manager's minimum changes later; the context keeps its own.
    n->scParm.mMinSubsExpires = 300;
    // The two minimums differ on purpose: the 423 row expects 300, so a builder reading the
    // manager's 900 would fail there.
    SipSubsEntity::sInstance->mScParm.mMinSubsExpires = 900;
    const struct {
        SipSubsCtx*              c;
        SipMethod                m;
        xui16                    code;
        // The headers depend on the exact code, not on its class: 200 carries Expires and
        // Allow-Events, 202 neither. The 403 and 500 rows stand for errors without a subscription
        // header.
        std::vector<std::string> hdrs;
        const char*              value; // of the first
    } cases[] = {
        {n, sipMethod_SUBSCRIBE, 200, {"Expires", "Allow-Events"}, "1800"},
        {n, sipMethod_SUBSCRIBE, 202, {}, ""},
        {n, sipMethod_SUBSCRIBE, 423, {"Min-Expires"}, "300"},
        {n, sipMethod_SUBSCRIBE, 489, {"Allow-Events"}, "reg"},
        {n, sipMethod_SUBSCRIBE, 403, {}, ""},
        {s, sipMethod_NOTIFY, 200, {"Allow-Events"}, "reg"},
        {s, sipMethod_NOTIFY, 489, {"Allow-Events"}, "reg"},
        {s, sipMethod_NOTIFY, 500, {}, ""},
    };
    for (const auto& k : cases) {
        SipMsgId id = 0;
        // The responses are built but not sent, so one pending request on each side can serve
        // several rows with different codes.
        ASSERT_TRUE(sipSubsMsgMakeResponse(k.c, k.m, k.code, &id)) << k.code;
        std::string text = encode(id);
        sipMsgDelete(id);
        SCOPED_TRACE(text);
        // "SIP/2.0 " is 8 characters and the code 3, hence 11; the reason phrase is left out of
        // the comparison.
        EXPECT_EQ(text.compare(0, 11, "SIP/2.0 " + std::to_string(k.code)), 0);
        EXPECT_EQ(subsTail(text), k.hdrs);
        if (!k.hdrs.empty()) {
            EXPECT_EQ(headerOf(text, k.hdrs[0]), k.value);
        }
    }

    const xui32 before = held();
    ULogCapture log("subsrsp", ULogCapture::kAllLevels, ~0u);
    SipMsgId id = 0x55;
    EXPECT_FALSE(sipSubsMsgMakeResponse(n, sipMethod_SUBSCRIBE, 0, &id));
    EXPECT_TRUE(log.has("rspCode is zero")) << log.text();
    // Each side answers just what it receives: the notifier is refused a response to NOTIFY, the
    // subscriber one to SUBSCRIBE or REFER.
    EXPECT_FALSE(sipSubsMsgMakeResponse(n, sipMethod_NOTIFY, 200, &id));
    EXPECT_FALSE(sipSubsMsgMakeResponse(s, sipMethod_SUBSCRIBE, 200, &id));
    EXPECT_FALSE(sipSubsMsgMakeResponse(s, sipMethod_REFER, 200, &id));
    EXPECT_TRUE(log.has("invalid SIP method(")) << log.text();
    EXPECT_FALSE(sipSubsMsgMakeResponse(n, sipMethod_SUBSCRIBE, 200, nullptr));
    EXPECT_EQ(id, 0x55u);
    EXPECT_EQ(held(), before);
}

TEST_F(SubsMsg, TextValuesAreCutToTheirBuffers)
{
    SipSubsCtx* s = subscriber("reg");
    ASSERT_NE(s, nullptr);
    // Lists and texts filled to the last byte, no terminator among them.
    memset(SipSubsEntity::sInstance->mEvtPkgList, 'e', SIP_SUBS_EVT_PKG_LIST_LEN);
    // With no zero byte inside the field, a copy that looks for the terminator would run on into
    // the memory behind it. The copy has to be bounded by length.
    memset(s->acceptCont, 'a', sizeof(s->acceptCont));
    memset(s->paid, 'p', sizeof(s->paid));
    SipMsgId id = 0;
    ASSERT_TRUE(sipSubsMsgMakeRequest(s, sipMethod_SUBSCRIBE, &id));
    std::string text = encode(id);
    sipMsgDelete(id);
    // One byte of each destination is kept for the terminator, so 511, 31 and 127 characters come
    // through although the sources are full.
    EXPECT_EQ(headerOf(text, "Allow-Events"), std::string(511, 'e'));
    EXPECT_EQ(headerOf(text, "Accept"), std::string(31, 'a'));
    EXPECT_EQ(headerOf(text, "P-Asserted-Identity"), std::string(127, 'p'));
}

TEST_F(SubsMsg, SubscriptionStateOfANotify)
{
    SipSubsCtx* n = notifier();
    ASSERT_NE(n, nullptr);
    // The remaining time is counted from the test clock, so "expires=300" is exact and does not
    // depend on how long the test takes.
    const time_t now = (time_t)dlgtest::gSec;
    const struct {
        SipSubsStateVal    st;
        // Reason and retry count only for Terminated: the Pending row with Timeout and 9 sends
        // neither. Terminated in turn ignores the expiry, and is refused without a known reason.
        SipSubsEventRsnVal rsn;
        xui32              retry;
        time_t             expiry; // 0: none
        const char*        value;  // null: refused
    } cases[] = {
        {sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0, 0, "active"},
        {sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0, now + 300, "active;expires=300"},
        {sipSubsStateVal_Pending, sipSubsEventRsnVal_Timeout, 9, now + 60, "pending;expires=60"},
        {sipSubsStateVal_Pending, sipSubsEventRsnVal_Unknown, 0, 0, "pending"},
        // An expiry already past is not sent as a wrapped count.
        {sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0, now - 5, "active;expires=0"},
        {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Deactivated, 0, now + 300, "terminated;reason=deactivated"},
        {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Probation, 0, 0, "terminated;reason=probation"},
        {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Rejected, 0, 0, "terminated;reason=rejected"},
        {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout, 30, 0, "terminated;reason=timeout;retry-after=30"},
        {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Giveup, 0, 0, "terminated;reason=giveup"},
        {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Noresource, 0, 0, "terminated;reason=noresource"},
        {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Unknown, 0, 0, nullptr},
        {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Max, 0, 0, nullptr},
        {sipSubsStateVal_Unknown, sipSubsEventRsnVal_Unknown, 0, 0, nullptr},
        {sipSubsStateVal_Max, sipSubsEventRsnVal_Rejected, 0, 0, nullptr},
    };
    for (const auto& k : cases) {
        // Every row sets the expiry anew, a zero meaning that no expires parameter is written. For
        // now - 5 the difference is -5, which as an unsigned 32-bit count would read 4294967291;
        // the row expects 0.
        n->timeInfo.expireTime = timeval{k.expiry, 0};
        SipMsgId id = 0;
        // A fresh NOTIFY per row keeps the header of one row out of the next.
        ASSERT_TRUE(sipSubsMsgMakeRequest(n, sipMethod_NOTIFY, &id));
        EXPECT_EQ(sipSubsMsgAddSubsStateHdr(n, id, k.st, k.rsn, k.retry), k.value != nullptr ? uTrue : uFalse)
            << k.st << " " << k.rsn;
        std::string text = encode(id);
        EXPECT_EQ(headerOf(text, "Subscription-State"), k.value != nullptr ? k.value : "") << text;
        // Deletion has to succeed in the refused rows too, which shows that the call did not
        // delete the message itself.
        EXPECT_EQ(sipMsgDelete(id), sipRtn_OK) << "the message stays the caller's";
    }

    // Only a NOTIFY request takes it, and a refusal leaves the message be.
    ULogCapture log("subsstate", ULogCapture::kAllLevels, ~0u);
    SipMsgId rsp = 0, req = 0;
    ASSERT_TRUE(sipSubsMsgMakeResponse(n, sipMethod_SUBSCRIBE, 200, &rsp));
    SipSubsCtx* s = subscriber("reg");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(sipSubsMsgMakeRequest(s, sipMethod_SUBSCRIBE, &req));
    // Taken with both messages already made, so it counts them: a refusal that deleted one would
    // lower it.
    const xui32 before = held();
    // The first call hands over a response on the notifier's side, the second a request that is no
    // NOTIFY; both states and reasons are valid, so only the kind of message can be the cause.
    EXPECT_FALSE(sipSubsMsgAddSubsStateHdr(n, rsp, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0));
    EXPECT_FALSE(sipSubsMsgAddSubsStateHdr(s, req, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0));
    EXPECT_FALSE(log.has("sipMsgPDU_SubState")) << "refused silently:\n" << log.text();
    EXPECT_EQ(held(), before);
    EXPECT_EQ(headerOf(encode(rsp), "Subscription-State"), "");
    EXPECT_EQ(sipMsgDelete(rsp), sipRtn_OK);
    EXPECT_EQ(sipMsgDelete(req), sipRtn_OK);
}

TEST_F(SubsMsg, SendsOwnTheMessageOnlyWhenTheyFail)
{
    SipSubsCtx* n = notifier();
    ASSERT_NE(n, nullptr);
    const xui32 before = held();
    SipMsgId    id = 0;
    ASSERT_TRUE(sipSubsMsgMakeRequest(n, sipMethod_NOTIFY, &id));
    // Arguments refused: the message stays the caller's.
    EXPECT_FALSE(sipSubsSendMsg(0, id));
    EXPECT_FALSE(sipSubsSendMsg(n->dlgId, 0));
    // The one message more is the NOTIFY, still held after both refusals and still usable for the
    // next send.
    EXPECT_EQ(held(), before + 1);
    // A dialog that is gone: the send fails and the message is deleted.
    const SipDlgId gone = n->dlgId ^ 0x5;
    ASSERT_EQ(dialog(gone), nullptr);
    // After this call the id must not be used again, not even for deletion: the failed send has
    // already disposed of the message.
    EXPECT_FALSE(sipSubsSendMsg(gone, id));
    EXPECT_EQ(held(), before);

    // A bare response and a bare request.
    size_t from = siptest::gSent.size();
    EXPECT_FALSE(sipSubsSendRsp(n->dlgId, sipMethod_SUBSCRIBE, 0));
    EXPECT_FALSE(sipSubsSendRsp(0, sipMethod_SUBSCRIBE, 100));
    EXPECT_FALSE(sipSubsSendRsp(gone, sipMethod_SUBSCRIBE, 100));
    EXPECT_TRUE(sipSubsSendRsp(n->dlgId, sipMethod_SUBSCRIBE, 100));
    EXPECT_TRUE(sipSubsSendReq(n->dlgId, sipMethod_NOTIFY));
    EXPECT_FALSE(sipSubsSendReq(0, sipMethod_NOTIFY));
    std::vector<std::string> sent = MachineTest::sentSince(from);
    // Four of the six calls fail and must put nothing on the wire, which leaves the 100 and the
    // NOTIFY in that order.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].compare(0, 11, "SIP/2.0 100"), 0) << sent[0];
    // These sends skip the subscription builders, so the messages carry the dialog layer's headers
    // alone.
    EXPECT_EQ(subsTail(sent[0]), std::vector<std::string>{});
    EXPECT_EQ(sent[1].compare(0, 7, "NOTIFY "), 0) << sent[1];
    EXPECT_EQ(subsTail(sent[1]), std::vector<std::string>{});
    // The successful sends leave no message with the caller either, so the count is back where it
    // began.
    EXPECT_EQ(held(), before);
}

} // namespace
