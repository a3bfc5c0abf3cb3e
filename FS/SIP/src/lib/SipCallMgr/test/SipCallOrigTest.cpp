// A call this process places, driven through the call API by a scripted
// user on the stack's kit: the peer's responses pushed, what goes out
// captured, the 100 ms wheel driven.
#include <gtest/gtest.h>

#include "SipCallMgrTestUtil.h"

#include "FS/SIP/SipCallMgr/SipCallApi.h"

namespace {

using namespace calltest;
using dlgtest::headerOf;
using dlgtest::peerReq;
using dlgtest::peerRsp;
using siptest::gSent;

typedef SipRtn (*Command)(SipCallId, SipMsgId);

class OrigTest : public CallTest {
protected:
    SipCallId   id = 0;
    std::string inv; // the INVITE as sent

    static void addHdr(SipMsgId msg, const std::string& name, const std::string& value)
    {
        std::string n = name, v = value;
        EXPECT_EQ(sipMsgAddHdrValue(msg, n.data(), SipMsgHdrValue{v.data(), (xui32)v.size()}, uTrue), sipRtn_OK);
    }
    // A request the user builds in the call's current dialog; header lines
    // "Name: value" are added.
    SipMsgId make(SipMethod m, const std::vector<std::string>& hdrs = {})
    {
        SipMsgId msg = 0;
        EXPECT_EQ(sipCallMakeReq(id, m, &msg), sipRtn_OK);
        for (const std::string& h : hdrs) {
            size_t colon = h.find(':');
            addHdr(msg, h.substr(0, colon), h.substr(colon + 2));
        }
        return msg;
    }
    // A command with the user's message; a refused message stays the user's.
    SipRtn cmd(Command fn, SipMsgId msg)
    {
        SipRtn r = fn(id, msg);
        if (r != sipRtn_OK)
            sipMsgDelete(msg);
        return r;
    }
    // A new call whose INVITE went out with the given headers; the per-call
    // parameters may be changed before.
    SipCallCtx* start(const std::vector<std::string>& hdrs = {}, void (*tune)(SipCallParm&) = nullptr,
                      const char* callId = "o1@x.test")
    {
        SipCallCreateInfo ci{};
        strcpy(ci.mCallId, callId);
        strcpy(ci.mFromTag, "ot");
        strcpy(ci.mFromUri, "<sip:a@x.test>");
        strcpy(ci.mToUri, "<sip:b@y.test>");
        strcpy(ci.mContactUri, "<sip:a@10.0.0.1>");
        strcpy(ci.mReqUri, "sip:b@10.0.0.2");
        EXPECT_EQ(sipCallCreate(&id, peer(), &ci), sipRtn_OK);
        SipCallCtx* c = call(id);
        if (c == nullptr)
            return nullptr;
        if (tune != nullptr)
            tune(c->ccParm);
        gSent.clear();
        EXPECT_EQ(cmd(sipCallInitiate, make(sipMethod_INVITE, hdrs)), sipRtn_OK);
        EXPECT_EQ(gSent.size(), 1u);
        inv = gSent.empty() ? "" : gSent.back().text;
        return c;
    }
    // The peer's response to the INVITE (or to another request sent).
    SipRtn rsp(int code, const std::string& toTag, const std::string& extra = "", const std::string& to = "")
    {
        return fromPeer(peerRsp(code, to.empty() ? inv : to, toTag, extra));
    }
    std::vector<SipCallEvtId> heard() const
    {
        std::vector<SipCallEvtId> out;
        for (const UserEvt& u : User::sEvts)
            if (u.callId == id)
                out.push_back(u.evt.evtId);
        return out;
    }
    SipCallState state() const
    {
        SipCallState s = sipCallState_Max;
        sipCallGetState(id, &s);
        return s;
    }
    static std::string method(const std::string& text) { return text.substr(0, text.find(' ')); }
};

using Evts = std::vector<SipCallEvtId>;

TEST_F(OrigTest, AnAnsweredCallIsAckedAndReleasedOnItsDialog)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(state(), sipCallState_Trying);
    EXPECT_STREQ(c->origReqUri, "sip:b@10.0.0.2");
    EXPECT_STREQ(c->fromCanUri, "sip:a@x.test");
    EXPECT_STREQ(c->toCanUri, "sip:b@y.test");
    const std::string cseq = headerOf(inv, "CSeq");
    EXPECT_EQ(std::to_string(c->invCSeq) + " INVITE", cseq);
    EXPECT_TRUE(heard().empty()) << "the INVITE raises nothing";

    ASSERT_EQ(rsp(100, ""), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Proceeding);
    EXPECT_TRUE(heard().empty());
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Early);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_Accepted});
    ASSERT_EQ(rsp(200, "pt", "Record-Route: <sip:p1.test;lr>\r\nRecord-Route: <sip:p2.test;lr>\r\n"), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Confirmed);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_Answered}));

    gSent.clear();
    ASSERT_EQ(cmd(sipCallAck, make(sipMethod_ACK)), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallRelease, make(sipMethod_BYE)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 2u);
    const struct {
        const char* method;
        std::string cseq;
    } want[] = {{"ACK", std::to_string(c->invCSeq) + " ACK"}, {"BYE", std::to_string(c->invCSeq + 1) + " BYE"}};
    for (int i = 0; i < 2; i++) {
        const std::string& t = gSent[i].text;
        SCOPED_TRACE(t);
        EXPECT_EQ(method(t), want[i].method);
        EXPECT_EQ(headerOf(t, "CSeq"), want[i].cseq);
        EXPECT_EQ(headerOf(t, "Max-Forwards"), "70");
        EXPECT_NE(headerOf(t, "From").find("tag=ot"), std::string::npos);
        EXPECT_NE(headerOf(t, "To").find("tag=pt"), std::string::npos);
        EXPECT_LT(t.find("Route: <sip:p2.test;lr>"), t.find("Route: <sip:p1.test;lr>"));
    }
    EXPECT_EQ(state(), sipCallState_Released);
    ASSERT_EQ(rsp(200, "", "", gSent[1].text), sipRtn_OK);
    EXPECT_EQ(call(id), nullptr);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_Answered, sipCallEvtId_SubSuccRsp,
                             sipCallEvtId_Terminated}));
}

} // namespace
