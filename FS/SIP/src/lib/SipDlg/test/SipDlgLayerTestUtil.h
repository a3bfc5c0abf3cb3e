// Fixture of the dialog layer's interface tests: the data manager fixture,
// the layer registered with the stack through its public operations, the
// stack's selector giving requests to the layer, and two recording usages
// whose callbacks can act through a hook.
#pragma once

#include "SipDlgMgrTestUtil.h"

#include <functional>

#include "FS/SIP/SipDlg/SipDlgApi.h"

namespace dlgtest {

struct UsageCall {
    char           kind = 0; // 'c' created, 'm' message, 'e' transaction event, 't' trace
    SipDlgUsage    usage = sipDlgUsage_None;
    SipDlgId       dlgId = 0;
    SipDlgUsageVal val = 0;
    SipMsgId       msgId = 0;
    SipMethod      method = (SipMethod)0;
    xui16          code = 0;
    xui32          cseq = 0;
    SipTrsEvent    event = sipTrsEventTimeOut;
    std::string    localTag;
    std::string    remoteTag;
    SipTraceInfo   trace{};
    std::string    text;

    UsageCall(char k, SipDlgUsage u, SipDlgId id, SipDlgUsageVal v, SipMsgId m = 0)
        : kind(k), usage(u), dlgId(id), val(v), msgId(m)
    {
    }
};

struct Usages {
    static inline std::vector<UsageCall>              sCalls;
    static inline std::vector<SipTraceInfo>           sUnusual;
    static inline bool                                sBind = true;
    static inline SipDlgUsageVal                      sNext = 100;
    static inline std::function<void(const UsageCall&)> sHook;

    static void reset()
    {
        sCalls.clear();
        sUnusual.clear();
        sBind = true;
        sNext = 100;
        sHook = nullptr;
    }
    static void note(UsageCall c)
    {
        sCalls.push_back(c);
        if (sHook)
            sHook(sCalls.back());
    }
    static void fill(UsageCall& c, SipMsgId msgId)
    {
        SipRspCls cls;
        sipMsgGetType(msgId, &c.method, &cls, &c.code);
        sipDlgMsgGetCSeq(msgId, &c.cseq);
    }

    template <SipDlgUsage U>
    static void onMsg(SipEntity*, SipDlgId dlgId, SipMsgId msgId, SipTpInfo, SipDlgUsageVal val, xc8* enc,
                      xui32 len)
    {
        UsageCall c{'m', U, dlgId, val, msgId};
        fill(c, msgId);
        c.text.assign(enc != nullptr ? enc : "", enc != nullptr ? len : 0);
        note(c);
    }
    template <SipDlgUsage U>
    static void onEvent(SipEntity*, SipDlgId dlgId, SipDlgEvent, SipTpInfo, SipDlgUsageVal val, xc8* localTag,
                        xc8* remoteTag)
    {
        UsageCall c{'c', U, dlgId, val};
        c.localTag = localTag;
        c.remoteTag = remoteTag;
        // Bound with a running number, a local tag and target, as a usage would.
        if (sBind) {
            sipDlgBindUsage(dlgId, U, ++sNext);
            xc8 tag[16], target[] = "<sip:b@10.0.0.1>";
            snprintf(tag, sizeof(tag), "lt%llu", (unsigned long long)sNext);
            SipDlgInfo info{};
            if (sipDlgGetInfo(dlgId, &info) == sipRtn_OK && info.mLocalTag[0] == '\0')
                sipDlgSetLocalTag(dlgId, tag);
            sipDlgSetLocalTargetURI(dlgId, target);
        }
        note(c);
    }
    template <SipDlgUsage U>
    static void onTrsEvent(SipEntity*, SipDlgId dlgId, SipDlgTrsEvent ev, SipDlgUsageVal val)
    {
        UsageCall c{'e', U, dlgId, val};
        c.method = ev.mMethod;
        c.cseq = ev.mCSeq;
        c.event = ev.mEvent;
        note(c);
    }
    template <SipDlgUsage U>
    static void onTrace(SipEntity*, SipDlgId dlgId, SipTraceInfo t, SipDlgUsageVal val, SipMsgId msgId)
    {
        UsageCall c{'t', U, dlgId, val, msgId};
        c.trace = t;
        c.text.assign(t.mEncMsg, t.mEncMsgLen);
        note(c);
    }
    static void onUnusual(SipEntity*, SipTraceInfo t) { sUnusual.push_back(t); }

    static std::vector<UsageCall> of(char kind, SipDlgUsage u = sipDlgUsage_None)
    {
        std::vector<UsageCall> out;
        for (const UsageCall& c : sCalls)
            if (c.kind == kind && (u == sipDlgUsage_None || c.usage == u))
                out.push_back(c);
        return out;
    }
};

template <SipDlgUsage U>
SipRtn registerUsage(SipEntity* e, bool trace = true)
{
    return sipDlgMgrInit(e, U, Usages::onMsg<U>, Usages::onEvent<U>, Usages::onTrsEvent<U>,
                         trace ? Usages::onTrace<U> : nullptr);
}

// The layer forgets its stack and usages: the singleton outlives each test.
inline void unregisterAll()
{
    SipDlgEntity* e = SipDlgEntity::sGetInstance();
    e->mSipEntity = nullptr;
    for (SipDlgUsageInfo& u : e->mUsage)
        u = SipDlgUsageInfo{};
}

// What a dialog this side opens (first CSeq 1) is created with.
inline SipDlgCreateInfo createInfo(const std::string& callId, const char* localTag, const char* localUri,
                                   const char* remoteUri, const char* localTarget, const char* reqUri)
{
    SipDlgCreateInfo ci{};
    snprintf(ci.mCallID, sizeof(ci.mCallID), "%s", callId.c_str());
    snprintf(ci.mLocalTag, sizeof(ci.mLocalTag), "%s", localTag);
    snprintf(ci.mLocalURI, sizeof(ci.mLocalURI), "%s", localUri);
    snprintf(ci.mRemoteURI, sizeof(ci.mRemoteURI), "%s", remoteUri);
    snprintf(ci.mLocalTargetURI, sizeof(ci.mLocalTargetURI), "%s", localTarget);
    snprintf(ci.mReqURI, sizeof(ci.mReqURI), "%s", reqUri);
    ci.mLocalCSeq = 1;
    return ci;
}

// A request from the peer 10.0.0.2 to this side.
inline std::string peerReq(const std::string& method, const std::string& branch, const std::string& fromTag,
                           const std::string& toTag, xui32 cseq, const std::string& callId = "c1@x.test",
                           const std::string& extra = "", const std::string& cseqMethod = "")
{
    std::string b; // a token: letters and digits of the given text
    for (char ch : branch)
        if (isalnum((unsigned char)ch))
            b += ch;
    return method + " sip:b@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK" + b +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:a@x.test>;tag=" + fromTag + "\r\nTo: <sip:b@y.test>" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) +
           " " + (cseqMethod.empty() ? method : cseqMethod) + "\r\nContact: <sip:a@10.0.0.2>\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// The value of the first header line of that name in a text.
inline std::string headerOf(const std::string& text, const std::string& name)
{
    size_t p = text.find("\r\n" + name + ":");
    if (p == std::string::npos)
        return "";
    p += 3 + name.size();
    while (p < text.size() && text[p] == ' ')
        p++;
    return text.substr(p, text.find("\r\n", p) - p);
}

// A response of the peer to a request this side sent.
inline std::string peerRsp(int code, const std::string& sent, const std::string& toTag,
                           const std::string& extra = "")
{
    std::string to = headerOf(sent, "To");
    if (!toTag.empty())
        to = to.substr(0, to.find(";tag=")) + ";tag=" + toTag;
    return "SIP/2.0 " + std::to_string(code) + " X\r\nVia: " + headerOf(sent, "Via") +
           "\r\nFrom: " + headerOf(sent, "From") + "\r\nTo: " + to + "\r\nCall-ID: " + headerOf(sent, "Call-ID") +
           "\r\nCSeq: " + headerOf(sent, "CSeq") + "\r\nContact: <sip:b@10.0.0.2>\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

class LayerTest : public DlgMgrTest {
protected:
    void SetUp() override
    {
        Usages::reset();
        DlgMgrTest::SetUp();
        unregisterAll();
        siptest::gSelect = sipUserType_Dialog;
        ASSERT_EQ(sipAdpSetPlugIn(ent, siptest::selectFn), sipRtn_OK);
        ASSERT_EQ(sipSetUnusualTraceFn(ent, Usages::onUnusual), sipRtn_OK);
        sipTrsSetTimeVal(ent, sipTrsTimerT1, 500);
        sipTrsSetTimeVal(ent, sipTrsTimerProvRetrans, 32000);
    }
    void TearDown() override
    {
        Usages::reset();
        unregisterAll();
        DlgMgrTest::TearDown();
    }

    SipTpInfo peer() const { return info(sipProtocol_udp, kClust); }
    SipRtn    fromPeer(const std::string& text) { return push(text, peer()); }

    // The dialog of an id; null when it is gone.
    SipDlgCTX* dialog(SipDlgId id)
    {
        SipDlgCTX* c = nullptr;
        return mgr->mFindDlg(id, &c) == sipRtn_OK ? c : nullptr;
    }

    // Builds and sends a response of the dialog; the message is deleted when refused.
    SipRtn answer(SipDlgId id, SipMethod m, xui16 code, xui32 cseq, const char* header = nullptr,
                  const char* value = nullptr)
    {
        SipMsgId rsp = 0;
        SipRtn   r = sipDlgMakeResp(id, m, code, &rsp, cseq, nullptr);
        if (r != sipRtn_OK)
            return r;
        if (header != nullptr) {
            xc8 name[32], val[64];
            snprintf(name, sizeof(name), "%s", header);
            snprintf(val, sizeof(val), "%s", value);
            sipMsgAddHdrValue(rsp, name, SipMsgHdrValue{val, (xui32)strlen(val)}, uTrue);
        }
        if ((r = sipDlgSend(id, rsp)) != sipRtn_OK)
            sipMsgDelete(rsp);
        return r;
    }

    // An in-dialog request of this side, sent.
    SipRtn request(SipDlgId id, SipMethod m)
    {
        SipMsgId req = 0;
        SipRtn   r = sipDlgMakeReq(id, m, &req);
        if (r == sipRtn_OK && (r = sipDlgSend(id, req)) != sipRtn_OK)
            sipMsgDelete(req);
        return r;
    }

    // A dialog made by a received INVITE, answered 200: confirmed.
    SipDlgId confirmed(const std::string& callId = "c1@x.test")
    {
        size_t n = Usages::sCalls.size();
        EXPECT_EQ(fromPeer(peerReq("INVITE", "inv" + callId, "rt", "", 1, callId)), sipRtn_OK);
        SipDlgId id = 0;
        for (size_t i = n; i < Usages::sCalls.size(); i++)
            if (Usages::sCalls[i].kind == 'm')
                id = Usages::sCalls[i].dlgId;
        EXPECT_NE(id, 0u);
        EXPECT_EQ(answer(id, sipMethod_INVITE, 200, 1), sipRtn_OK);
        SipDlgInfo info{};
        EXPECT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
        EXPECT_EQ(fromPeer(peerReq("ACK", "ack" + callId, "rt", info.mLocalTag, 1, callId)), sipRtn_OK);
        return id;
    }

    std::string lastSent() const { return siptest::gSent.empty() ? "" : siptest::gSent.back().text; }
    static bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
    xui32 heldTrs()
    {
        xui32 max = 0, held = 0, keys = 0;
        sipTrsGetTrsNum(ent, &max, &held, &keys);
        return held;
    }
};

} // namespace dlgtest
