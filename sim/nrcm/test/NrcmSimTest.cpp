// Routing requests end to end over the node of NrcmNode.h.
#include <gtest/gtest.h>

#include "NrcmNode.h"

using namespace nrcmtest;

// Four instances: by call id, then round robin; the answer comes back; with
// one instance gone the request goes to another on the second attempt.
TEST(NrcmSimTest, RoutingRequestsReachTheInstanceOfTheirCall)
{
    IPC_IN_NODE([&] {
        Node n(0x5D430001, 0x5D430002, 4);
        ASSERT_TRUE(n.ok());
        for (int i = 0; i < 4; i++)
            ASSERT_TRUE(n.nrcm(i, true)) << i;
        ASSERT_TRUE(n.joinMessaging());
        // Waiting for all four keeps the choice of instance from depending on which process came
        // up first.
        ASSERT_TRUE(n.until([&] { return n.reachable(0) && n.reachable(1) && n.reachable(2) && n.reachable(3); }));
        ccNrcAppReset();

        Msg         msg;
        const xui64 call7 = 0x0000abcd00000007ULL;
        ASSERT_EQ(nrcAppSend(CSCF_rqTran, 3320, msg.call(call7)), uTrue);
        // The call id picks the target: 0x0000abcd00000007 mod 4 is 3, so instance 3 has to print
        // this request.
        std::string l = n.capture(3, "call=" + hex16(call7));
        ASSERT_NE(l, "");
        EXPECT_EQ(simproc::field(l, "id"), "0x01950e2e") << l;
        EXPECT_EQ(simproc::field(l, "len"), "3320") << l;
        EXPECT_EQ(simproc::field(l, "dest"), hex8(ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, kCluster,
                                                               kNrcm, 3)))
            << l;
        xui32 src = (xui32)strtoul(simproc::field(l, "src").c_str(), nullptr, 16);
        // The top byte is masked off on both sides, so the low 24 bits alone have to agree.
        EXPECT_EQ(src & 0x00FFFFFF, n.mEnt->mMyPhID.value & 0x00FFFFFF) << l << " comes from this process";

        // The answer: 2176 bytes, the call id, then zeros.
        ASSERT_TRUE(n.until([] { return !gAnswers.empty(); }));
        ASSERT_EQ(gAnswers.size(), 1u);
        EXPECT_EQ(gAnswers[0].id, CSCF_rsTran);
        ASSERT_EQ(gAnswers[0].len, 2176u);
        xui64 echoed = 0;
        memcpy(&echoed, gAnswers[0].body.data(), 8);
        EXPECT_EQ(echoed, call7);
        EXPECT_EQ(gAnswers[0].body.find_first_not_of('\0', 8), std::string::npos);
        // The low 16 bits of a source address hold the block in the upper byte and the instance in
        // the lower one, so this shows that instance 3 itself answered.
        EXPECT_EQ(gAnswers[0].src & 0xFFFF, (xui32)kNrcm << 8 | 3) << std::hex << gAnswers[0].src;

        // Another message: round robin after 3 is 0, and it is not answered.
        ASSERT_EQ(nrcAppSend(kOther, 8, msg.call(0x99)), uTrue);
        l = n.capture(0, "call=" + hex16(0x99));
        EXPECT_EQ(simproc::field(l, "id"), hex8(kOther)) << l;
        EXPECT_EQ(simproc::field(l, "len"), "8") << l;
        EXPECT_EQ(simproc::field(l, "inst"), "0") << l;
        // Instance 3 has the routing request and instance 0 the other message; zero at 1 and 2
        // shows that neither message was also delivered there.
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(n.mNrcm[i].count("MSG "), i == 0 || i == 3 ? 1 : 0) << i;

        // Instance 3 gone: refused there, taken by a running one on the retry.
        EXPECT_EQ(n.mNrcm[3].stop(SIGINT), 0);
        ASSERT_TRUE(n.until([&] { return !n.reachable(3); }));
        ULogCapture log("nrcmsim", LOG_DEB2 | LOG_MAJ, MOD_APP);
        // The low digits are 7 again, so the first choice is again instance 3, which is now
        // stopped.
        const xui64 again = 0x0000beef00000007ULL;
        gAnswers.clear();
        ASSERT_EQ(nrcAppSend(CSCF_rqTran, 3320, msg.call(again)), uTrue);
        EXPECT_TRUE(n.until([] { return !gAnswers.empty(); }));
        int got = 0;
        for (int i = 0; i < 3; i++)
            got += n.mNrcm[i].count("call=" + hex16(again));
        EXPECT_EQ(got, 1);
        std::string t = log.text();
        // The newline ends the match right after the 3. The next search starts at this position
        // and so checks the order of the attempts too; if this one finds nothing, that one starts
        // at npos and fails as well.
        size_t      first = t.find("ipcSend2VC: vc = 5 blk = 30 instId = 3\n");
        EXPECT_NE(first, std::string::npos) << t;
        EXPECT_NE(t.find("ipcSend2VC: vc = 5 blk = 30 instId = 255", first), std::string::npos) << t;
        EXPECT_EQ(t.find("Fail vc("), std::string::npos) << t;

        EXPECT_EQ(n.mNrcm[2].stop(SIGHUP), 0);
        EXPECT_EQ(n.mNrcm[1].stop(SIGINT), 0);
        EXPECT_EQ(n.mNrcm[0].stop(SIGINT), 0);
    });
}

// No instance running: refused twice and said so. Three instances and only
// other messages: round robin from the start.
TEST(NrcmSimTest, NoInstanceThenRoundRobinOverThree)
{
    IPC_IN_NODE([&] {
        Node n(0x5D430011, 0x5D430012, 3);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.joinMessaging());
        ccNrcAppReset();
        Msg msg;
        {
            ULogCapture log("nrcmsim", LOG_MAJ, MOD_APP);
            EXPECT_EQ(nrcAppSend(CSCF_rqTran, 3320, msg.call(0)), uFalse);
            // The message id is logged in hex without its leading zero, so 0x01950e2e reads
            // 1950e2e here.
            EXPECT_TRUE(log.has("<nrcAppSend> Fail vc(5) blk(30) msgID(1950e2e)")) << log.text();
        }

        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(n.nrcm(i)) << i;
        ASSERT_TRUE(n.until([&] { return n.reachable(0) && n.reachable(1) && n.reachable(2); }));
        for (xui64 k = 1; k <= 4; k++)
            ASSERT_EQ(nrcAppSend(kOther, 8, msg.call(k)), uTrue) << k;
        std::vector<int> inst;
        for (xui64 k = 1; k <= 4; k++) {
            int where = -1;
            // The result is ignored on purpose: if no instance prints the call in time, where
            // stays -1 and shows up in the comparison of the whole list.
            n.until([&] {
                for (int i = 0; i < 3; i++)
                    if (n.mNrcm[i].count("call=" + hex16(k)) > 0)
                        where = i;
                return where >= 0;
            });
            inst.push_back(where);
        }
        // Call 1 goes to instance 1, call 2 to 2, call 3 wraps round to 0 and call 4 is at 1
        // again.
        EXPECT_EQ(inst, (std::vector<int>{1, 2, 0, 1}));
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(n.mNrcm[i].count("ANSWER"), 0);
    });
}
