// The call-model test kit's load-distributor link: this test process as the
// node's SIP process behind ld-sim, with the call model's own callbacks on
// both sides (bcmSipTpRelayFn for what the stack sends, bcmSldcMsgHandler
// and bcmSldcEventHandler on the real client). The node is made as
// sipnode::Node makes it (private IPC and network namespaces, zure-sim up
// node.cfg, ha_daemon, ld-sim with --verbose), without sip-test-app.
//
// Needs ZURE_SIM_PATH, HA_DAEMON_PATH, LD_SIM_PATH, SIP_TEST_APP_PATH and
// NODE_CFG_PATH as the node tests define them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "BcmLdInfo.h"
#include "BcmTestKit.h"
#include "Bcm/BcmCb.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "SipAppNode.h"

namespace bcmtest {

// What node.cfg gives the link.
inline constexpr const char* kLdBlk = "ISLD";
inline constexpr xVClustID   kLdClust = 2;

// A CallModelTest whose node talks to ld-sim: startLd brings the node up,
// the stack in relay mode through bcmSipTpRelayFn, and the client connected
// and in service. Skipped without private namespaces.
class LdLinkTest : public CallModelTest {
protected:
    sipnode::Node node;
    SldcEntity*   sldc = nullptr;

    void SetUp() override
    {
        if (!node.enter())
            GTEST_SKIP() << "no private IPC and network namespaces here";
        mEntered = true;
        CallModelTest::SetUp();
    }
    void TearDown() override
    {
        if (HasFailure())
            node.dump();
        delete sldc;
        sldc = nullptr;
        while (scfgIsOpen())
            scfgClose();
        haClose();
        if (mEntered) {
            CallModelTest::TearDown();
            node.stop();
        }
    }

    // The node up to the client in service. recv and ev are the stack's
    // receive and event callbacks.
    void startLd(SipTrsRecvMsgFn recv = appRecv, SipTrsEventFn ev = appEvent)
    {
        node.withApp = false;
        ASSERT_TRUE(node.start()) << node.why;
        setNode(IpStack::v4);
        bcm->mClustInfo[0].mHaStatus = haStatus_ACT_ALONE;
        ASSERT_EQ(sipInit(w, recv, ev, &capa, nullptr, &ent), sipRtn_OK);
        ASSERT_EQ(sipSetRelay(ent, bcmSipTpRelayFn, kInstId), sipRtn_OK);
        SipTpId id = 0;
        ASSERT_EQ(sipMakeRelayTp(ent, &id), sipRtn_OK);
        ASSERT_NO_FATAL_FAILURE(findWheel());
        bcm->mSipEntity = ent;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        ASSERT_NO_FATAL_FAILURE(connect());
    }

    void connect()
    {
        SldcInitInfo info = ldInitInfo(w, kLdBlk, kLdClust, 0);
        sldc = sldcInit(&info);
        ASSERT_NE(sldc, nullptr);
        bcm->mSldcEntity = sldc;
        ASSERT_EQ(sldcConnect(sldc), bkRtn_SUCCESS);
        ASSERT_TRUE(loopUntil([&] { return bcm->mSldcService == uTrue; })) << "client never in service";
    }

    // Loop passes (on the real clock for the link's connections) and
    // ld-sim's lines until pred holds; 30 s at most, only a failure waits
    // that long. With the node's clock held, its timers stay where the test
    // left them however slowly the machine runs; the link must then be up.
    // It is held for a pass too while nodeClockHeld() says so.
    bool loopUntil(const std::function<bool()>& pred, bool holdNodeClock = false)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(sipnode::kWaitMs);
        bool ok = false;
        while (!(ok = pred()) && std::chrono::steady_clock::now() < end) {
            bkWorldSetClockFn(holdNodeClock || nodeClockHeld() ? siptest::fakeWorldClock : nullptr);
            pump(1);
            node.ld.pump();
            usleep(1000);
        }
        bkWorldSetClockFn(siptest::fakeWorldClock);
        return ok;
    }
    // Whether the node's clock must stand still for the next pass of
    // loopUntil, whatever it was asked: the fixture's own reason (a timer
    // of the node's that the test's peer races, on the test's clock).
    virtual bool nodeClockHeld() { return false; }
    // ld-sim printed piece (n times) after mark.
    bool ldSaid(const std::string& piece, size_t mark = 0, int n = 1)
    {
        return loopUntil([&] { return node.ld.count(piece, mark) >= n; });
    }

private:
    bool mEntered = false;
};

// A frame's bytes as ld-sim's "raw" command takes them.
inline std::string ldHex(const void* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string       s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<const unsigned char*>(p)[i];
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

} // namespace bcmtest
