// The call-model test kit: the SIP stack's fixture with this node's process
// object (addresses of a single IPv4, single IPv6 or dual stack, ports,
// instance), an application user recording what the transaction layer hands
// it, and stored messages loaded or pushed in as if they came from a peer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <cstdint>
#include <vector>

#include "Bcm/BcmMain.h"
#include "CscfCom/CcUtil.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "SipTpTestUtil.h"

namespace bcmtest {

enum class IpStack { v4, v6, dual };

// This node in the kit.
inline constexpr const char* kMyIP4 = "127.0.0.1";
inline constexpr const char* kMyIP6 = "::1";
inline constexpr const char* kMyDomain = "icscf.home.test";
inline constexpr const char* kMyDomain6 = "icscf6.home.test";
inline constexpr xui16       kOrigPort = 5060;
inline constexpr xui16       kTermPort = 5070;
inline constexpr xui8        kInstId = 1;
inline constexpr xui8        kClustId = 1;

// What the application user was handed. Received messages are the test's;
// the kit deletes whatever the store still holds at the end.
struct AppRecv {
    SipTrsId    trsId;
    SipMsgId    msgId;
    SipTpInfo   info;
    void*       userPtr;
    std::string text;
};
struct AppEvent {
    SipTrsId    trsId;
    SipTrsEvent event;
    SipTrsState state;
    void*       userPtr;
};
inline std::vector<AppRecv>  gAppRecv;
inline std::vector<AppEvent> gAppEvents;

inline void appRecv(SipEntity*, SipTrsId trsId, SipMsgId msgId, SipTpInfo info, xc8* pMsg, xui32 len,
                    void* ptr)
{
    gAppRecv.push_back({trsId, msgId, info, ptr, pMsg != nullptr ? std::string(pMsg, len) : std::string()});
}

inline void appEvent(SipEntity*, SipTrsId trsId, SipTpInfo, SipTrsEvent ev, SipTrsState st, void* ptr)
{
    gAppEvents.push_back({trsId, ev, st, ptr});
}

inline std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

#ifdef ZOVE_TEST_DATA_DIR
// A file of the calling test's data folder.
inline std::string dataPath(const std::string& name)
{
    return std::string(ZOVE_TEST_DATA_DIR) + "/data/" + name;
}
#endif

// A header line's value in a message text ("" when absent).
inline std::string headerOf(const std::string& text, const std::string& name)
{
    std::string key = "\r\n" + name + ": ";
    size_t      at = text.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    return text.substr(at, text.find("\r\n", at) - at);
}

// The text with header lines (each ending in CRLF) added after the last
// header.
inline std::string withHeaders(std::string text, const std::string& lines)
{
    size_t end = text.find("\r\n\r\n");
    if (end != std::string::npos)
        text.insert(end + 2, lines);
    return text;
}

// A response to a request text as the peer would write it: its Via,
// From, To (tagged), Call-ID and CSeq.
inline std::string answerOf(const std::string& req, int code, const std::string& reason = "Whatever")
{
    return "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\nVia: " + headerOf(req, "Via") +
           "\r\nFrom: " + headerOf(req, "From") + "\r\nTo: " + headerOf(req, "To") +
           ";tag=peer\r\nCall-ID: " + headerOf(req, "Call-ID") + "\r\nCSeq: " + headerOf(req, "CSeq") +
           "\r\nContent-Length: 0\r\n\r\n";
}

// The message still in the store.
inline bool isHeld(SipMsgId id)
{
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    return id != 0 && f->mMsgUId != nullptr && (xi32)id >= f->mMsgUId->mMinBucketIndex &&
           (xi32)id <= f->mMsgUId->mMaxBucketIndex && f->mMsgUId->mIsUsed((xi32)id);
}

inline bool isIPv6(const char* host)
{
    return strchr(host, ':') != nullptr;
}

class CallModelTest : public siptest::StackTest {
    static void stillClock(timeval* tv) { *tv = timeval{1765000000, 0}; }

protected:
    BcmMain* bcm = nullptr;
    IpStack  stack = IpStack::v4;

    void SetUp() override
    {
        StackTest::SetUp();
        if (HasFatalFailure())
            return;
        mSavedVer = g_DefaultIPVer;
        mSavedMode = g_DefaultIPvMode;
        mSavedLoaded = g_LoadComplete;
        mSavedDual = g_IPvDualMode;
        mSavedModeLoaded = g_Load_IPMode_Complete;
        gAppRecv.clear();
        gAppEvents.clear();
        bcm = bcmMainMakeBlank();
        bcm->mWorld = w;
        // Context ids carry the clock's second: a test that makes an id again
        // to compare must not see a second pass in between.
        bcmUtilSetClockFn(stillClock);
    }
    void TearDown() override
    {
        bcmUtilSetClockFn(nullptr);
        if (ent != nullptr)
            sipTerm(ent);
        ent = nullptr;
        siptest::releaseMessages();
        mTexts.clear();
        bcmMainDropBlank();
        bcm = nullptr;
        g_DefaultIPVer = mSavedVer;
        g_DefaultIPvMode = mSavedMode;
        g_LoadComplete = mSavedLoaded;
        g_IPvDualMode = mSavedDual;
        g_Load_IPMode_Complete = mSavedModeLoaded;
        StackTest::TearDown();
    }

    // This node on the given stack, as start-up fills it: in dual stack
    // mMyIP is the IPv4 address and mMyIPVer stays none; in single-stack
    // IPv6 mMyIP is the IPv6 address and mMyIP6 stays empty. The IP mode the
    // helpers read is set to match.
    void setNode(IpStack s)
    {
        stack = s;
        BcmMain* m = bcm;
        memset(m->mMyIP, 0, sizeof(m->mMyIP));
        memset(m->mMyIP6, 0, sizeof(m->mMyIP6));
        memset(m->mMyIP4URI, 0, sizeof(m->mMyIP4URI));
        memset(m->mMyIP6URI, 0, sizeof(m->mMyIP6URI));
        memset(m->mMyDomain_V6, 0, sizeof(m->mMyDomain_V6));
        snprintf(m->mMyDomain, sizeof(m->mMyDomain), "%s", kMyDomain);
        g_IPvDualMode = s == IpStack::dual ? uTrue : uFalse;
        g_DefaultIPVer = s == IpStack::v6 ? ipVer_v6 : ipVer_v4;
        g_DefaultIPvMode = s == IpStack::v6 ? bkIPvModeV6 : bkIPvModeV4;
        g_LoadComplete = uTrue;
        g_Load_IPMode_Complete = uTrue;
        switch (s) {
        case IpStack::v4:
            snprintf(m->mMyIP, sizeof(m->mMyIP), "%s", kMyIP4);
            snprintf(m->mMyIP4URI, sizeof(m->mMyIP4URI), "%s", kMyIP4);
            m->mMyIPVer = ipVer_v4;
            break;
        case IpStack::v6:
            snprintf(m->mMyIP, sizeof(m->mMyIP), "%s", kMyIP6);
            snprintf(m->mMyIP6URI, sizeof(m->mMyIP6URI), "[%s]", kMyIP6);
            m->mMyIPVer = ipVer_v6;
            break;
        case IpStack::dual:
            snprintf(m->mMyIP, sizeof(m->mMyIP), "%s", kMyIP4);
            snprintf(m->mMyIP6, sizeof(m->mMyIP6), "%s", kMyIP6);
            snprintf(m->mMyIP4URI, sizeof(m->mMyIP4URI), "%s", kMyIP4);
            snprintf(m->mMyIP6URI, sizeof(m->mMyIP6URI), "[%s]", kMyIP6);
            snprintf(m->mMyDomain_V6, sizeof(m->mMyDomain_V6), "%s", kMyDomain6);
            m->mMyIPVer = ipVer_none;
            break;
        }
        m->mMyOrigPort = kOrigPort;
        m->mMyTermPort = kTermPort;
        m->mInstID = kInstId;
        m->mClustNum = 1;
        m->mClustInfo[0].mVClustID = kClustId;
        m->mClustInfo[0].mTpInfo[0] = siptest::tpInfo(sipProtocol_udp, m->mMyIP, kOrigPort, nullptr, 0, kClustId);
        m->mClustInfo[0].mTpInfo[1] = siptest::tpInfo(sipProtocol_udp, m->mMyIP, kTermPort, nullptr, 0, kClustId);
    }

    // setNode, then the node's SIP entity in relay mode: what it sends
    // leaves through siptest::gRelayed, requests pushed in reach recv.
    void startNode(IpStack s, SipTrsRecvMsgFn recv = appRecv, SipTrsEventFn ev = appEvent)
    {
        setNode(s);
        ASSERT_EQ(sipInit(w, recv, ev, &capa, nullptr, &ent), sipRtn_OK);
        ASSERT_EQ(sipSetRelay(ent, siptest::onRelay, 3), sipRtn_OK);
        SipTpId id = 0;
        ASSERT_EQ(sipMakeRelayTp(ent, &id), sipRtn_OK);
        ASSERT_NO_FATAL_FAILURE(findWheel());
        bcm->mSipEntity = ent;
    }

    // The own address of the peer's family on the local side: IPv6 peers
    // meet mMyIP6 in dual stack, every other peer mMyIP.
    SipTpInfo peerTp(const char* host, xui16 port, SipProtocol p = sipProtocol_udp,
                     xui16 localPort = kTermPort) const
    {
        const xc8* own = isIPv6(host) && stack == IpStack::dual ? bcm->mMyIP6 : bcm->mMyIP;
        return siptest::tpInfo(p, own, localPort, host, port, kClustId);
    }

    // The text pushed into the stack as if it came from host:port.
    SipRtn pushText(const std::string& text, const char* host, xui16 port, SipProtocol p = sipProtocol_udp)
    {
        return push(text, peerTp(host, port, p));
    }
    SipRtn pushFile(const std::string& path, const char* host, xui16 port, SipProtocol p = sipProtocol_udp)
    {
        return pushText(readFile(path), host, port, p);
    }

    // A stored message decoded from the text (kept alive with it); the
    // store is emptied at the end.
    SipMsgId loadText(const std::string& text)
    {
        mTexts.push_back(std::make_unique<std::vector<xc8>>(text.begin(), text.end()));
        SipMsgId id = 0;
        EXPECT_EQ(sipMsgDecode(&id, mTexts.back()->data(), (xui32)text.size()), sipRtn_OK) << text;
        return id;
    }
    SipMsgId loadFile(const std::string& path) { return loadText(readFile(path)); }

private:
    B_ipVer   mSavedVer{};
    BkIPvMode mSavedMode{};
    Boolean   mSavedLoaded{};
    Boolean   mSavedDual{};
    Boolean   mSavedModeLoaded{};
    std::vector<std::unique_ptr<std::vector<xc8>>> mTexts;
};

} // namespace bcmtest
