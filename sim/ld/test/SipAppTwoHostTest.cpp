// Two hosts' processes behind one distributor stand-in: host 1 on node.cfg's
// store, host 2 on a store, HA segment and HA port of its own
// (node_host2.cfg), as the two hosts of a cluster run.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "SipAppNode.h"

namespace {

constexpr char kStoreB[] = "0x3e50";

class SipAppTwoHosts : public sipnode::SippTest<::testing::Test, false> {
protected:
    void TearDown() override
    {
        if (HasFailure()) {
            for (auto* p : {&haB, &appB}) {
                p->pump();
                for (auto& l : p->lines)
                    printf("%s: %s\n", p == &haB ? "ha_daemon B" : "sip-test-app B", l.c_str());
            }
        }
        if (appB.pid > 0) {
            EXPECT_EQ(appB.stop(), 0) << "sip-test-app B";
        }
        if (haB.pid > 0) {
            EXPECT_EQ(haB.stop(), 0) << "ha_daemon B";
        }
        if (storeB) {
            simproc::Proc z;
            EXPECT_TRUE(z.start({ZURE_SIM_PATH, "--key", kStoreB, "down"}) && z.wait(sipnode::kWaitMs) == 0);
        }
        SippTest::TearDown();
    }

    // Host 2's store, HA daemon and process, each child on host 2's store.
    void startHostB()
    {
        auto          onB = [] { setenv("SCFG_SHMKEY", kStoreB, 1); };
        simproc::Proc z;
        ASSERT_TRUE(z.start({ZURE_SIM_PATH, "--key", kStoreB, "up", NODE_HOST2_CFG_PATH}));
        ASSERT_EQ(z.wait(sipnode::kWaitMs), 0);
        storeB = true;
        ASSERT_TRUE(haB.start({HA_DAEMON_PATH}, onB));
        ASSERT_TRUE(haB.waitFor("READY", sipnode::kWaitMs));
        std::string ready = haB.find("READY");
        ASSERT_EQ(simproc::field(ready, "key"), "0x3002") << ready;
        ASSERT_EQ(simproc::field(ready, "port"), "11254") << ready;
        ASSERT_TRUE(appB.start({SIP_TEST_APP_PATH, "--ld", sipnode::kLd, "--log", node.dir + "/sip-test-app-b.log",
                                "--verbose"},
                               onB));
        ASSERT_TRUE(appB.waitFor("sldc in service", sipnode::kWaitMs));
    }

    simproc::Proc haB, appB;
    bool          storeB = false;
};

// Each host's process holds its own links, named by its host; an incoming
// REGISTER reaches both processes (a standby one would drop it), and the
// answer of each leaves through its own links.
TEST_F(SipAppTwoHosts, EveryHostsProcessReceivesEachIncomingMessage)
{
    ASSERT_TRUE(node.start());
    ASSERT_NO_FATAL_FAILURE(startHostB());
    ASSERT_TRUE(node.ld.waitFor("host=1 named hub", sipnode::kWaitMs));
    ASSERT_TRUE(node.ld.waitFor("host=2 named hub", sipnode::kWaitMs));

    int ue = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ue, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5070);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ue, (sockaddr*)&a, sizeof(a)), 0);
    const std::string reg = "REGISTER sip:ims.test SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKtwo1\r\n"
                            "Max-Forwards: 70\r\n"
                            "From: <sip:ue@ims.test>;tag=t1\r\nTo: <sip:ue@ims.test>\r\n"
                            "Call-ID: two1@test\r\nCSeq: 1 REGISTER\r\n"
                            "Contact: <sip:ue@127.0.0.1:5070>\r\nContent-Length: 0\r\n\r\n";
    size_t      la = node.app.mark(), lb = appB.mark(), ll = node.ld.mark();
    sockaddr_in to = a;
    to.sin_port = htons(sipnode::kSipPort);
    ASSERT_EQ(sendto(ue, reg.data(), reg.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)reg.size());

    EXPECT_TRUE(node.ld.waitFor("hosts=1,2 in UDP 127.0.0.1:5070 ", sipnode::kWaitMs, ll));
    EXPECT_TRUE(node.app.waitFor("recv trs=", sipnode::kWaitMs, la));
    EXPECT_TRUE(appB.waitFor("recv trs=", sipnode::kWaitMs, lb));
    int answers = 0;
    for (pollfd p{ue, POLLIN, 0}; answers < 2 && poll(&p, 1, sipnode::kWaitMs) == 1; answers++) {
        char    b[4096];
        ssize_t n = recv(ue, b, sizeof(b), 0);
        EXPECT_EQ(std::string(b, n > 0 ? (size_t)n : 0).rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    }
    EXPECT_EQ(answers, 2);
    for (const char* host : {"host=1 rx inst ", "host=2 rx inst "})
        EXPECT_TRUE(node.ld.waitFor(std::string(host), sipnode::kWaitMs, ll)) << host;
    EXPECT_EQ(node.ld.count("to=127.0.0.1:5070 line=SIP/2.0 200 OK", ll), 2);
    close(ue);
}

} // namespace
