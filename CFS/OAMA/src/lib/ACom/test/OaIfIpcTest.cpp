// The IPC transport over real messaging: this test is the block ZOVE; the
// messaging manager, a relay and OAM peers run as stand-ins of one node.
#include "OaIfTestUtil.h"

using namespace oaiftest;

namespace {

// Takes one link through its whole life: created without a messaging entity, given one, then
// reporting peers, sending, receiving and ending. setEnv has to run before the first process
// starts, because the children inherit the block and port layout from the environment. The store,
// the manager, the relay and peer 0 come up in that order, the processes each awaited by a printed
// line, and the end of the test takes things down in reverse. Events are watched at two levels:
// spyEvent records what the transport reports, and Agent what is left after the link has merged
// it.
void setEnv(int base, const std::string& logDir)
{
    ipctest::clearCfgEnv();
    std::string h = ipctest::hostName();
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", h.c_str(), 1);
    setenv(("H_" + h).c_str(), "1 5 6 7 12 41 42", 1);
    setenv("X_BLOCK_L", "ICSM ICRD ZOVE OAMC OAMX", 1);
    setenv("B_ICSM", ("6 " + std::to_string(base) + " 1").c_str(), 1);
    setenv("B_ICRD", ("7 " + std::to_string(base + 10) + " 1").c_str(), 1);
    setenv("B_ZOVE", ("12 " + std::to_string(base + 20) + " 1").c_str(), 1);
    // The values are block id, first port and number of instances. OAMC has two, which take base +
    // 21 and base + 22, so OAMX starts at base + 23.
    setenv("B_OAMC", ("41 " + std::to_string(base + 21) + " 2").c_str(), 1);
    setenv("B_OAMX", ("42 " + std::to_string(base + 23) + " 1").c_str(), 1);
    setenv("ICRD_SIM_LOG_DIR", logDir.c_str(), 1);
    setenv("ICSM_SIM_LOG", (logDir + "/icsm-sim.log").c_str(), 1);
}

// Must stay the same formula as the sum the peer prints: times 31 plus the byte, modulo 2^32. For
// "ab" that is 97 * 31 + 98 = 3105.
xui32 sumOf(const std::string& s)
{
    xui32 v = 0;
    // Unsigned, because pattern bytes from 0x80 up would otherwise be added as negative numbers.
    for (unsigned char c : s)
        v = v * 31 + c;
    return v;
}

std::vector<Event> ipcReports;
// A plain function, as the transport holds a function pointer; up carries the link. It passes the
// report on to the link's own callback, without which the agent would hear nothing.
OaRtn              spyEvent(OaIfType type, OaConnId* id, OaIfEvent ev, void* up)
{
    ipcReports.push_back({id->mValue, ev});
    return OaIf::sEntityEventCb(type, id, ev, up);
}

IpcMsgHandler gNoHandlers[] = {{nullptr, 0, nullptr, nullptr}};

} // namespace

TEST(OaIfIpc, OverMessaging)
{
    IPC_IN_NODE([&] {
        UTestDir tmp("oaifipc");
        ASSERT_TRUE(tmp.ok());
        const std::string& dir = tmp.path();
        setEnv(ipclt::pickPorts(30), dir);
        char key[32];
        // The upper half differs from the key of the StoreTest fixture, so the two stores stay
        // apart even for equal process ids. It must be set before the store is written and opened.
        snprintf(key, sizeof(key), "0x%x", 0x5ACF0000u + ((unsigned)getpid() & 0xFFFF));
        setenv(SCFG_SHMKEY_ENV, key, 1);
        std::string out;
        ASSERT_EQ(acomtest::runCmd(std::string(ZURE_SIM_PATH) + " up " ZOVE_TEST_DATA_DIR "/oam_store.cfg", &out), 0)
            << out;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        oaUtilClearIdCache();
        acomtest::LogCapture log(MOD_LIBOAMA);

        Proc sm, rd, p0, p1, px;
        ASSERT_TRUE(sm.start({ICSM_SIM_PATH}));
        ASSERT_TRUE(waitCount(sm, "READY", 1));
        ASSERT_TRUE(rd.start({ICRD_SIM_PATH, "-i", "0"}));
        ASSERT_TRUE(waitCount(rd, "READY", 1));
        // Only instance 0 is started; OAMC 1 stays away until the reachability checks have seen a
        // missing peer.
        ASSERT_TRUE(p0.start({OAIF_IPC_PEER_PATH, "OAMC", "0"}));
        ASSERT_TRUE(waitCount(p0, "COMPLETE", 1));

        ipclt::Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* ent = nullptr;
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 0, gNoHandlers, nullptr, IpcEntityChoice_App, &ent), ipcRtn_SUCCESS);
        ASSERT_TRUE(until(L, [&] { return ent->mIsComplete == uTrue; }, 4000));

        Agent        agent;
        OaIfConnInfo conns[2] = {};
        for (int i = 0; i < 2; i++) {
            snprintf(conns[i].mBlkInfo.mName, sizeof(conns[i].mBlkInfo.mName), "OAMC");
            conns[i].mBlkInfo.mInstId = (xui32)i;
            conns[i].mSysId = 255;
        }
        OaIfInitOpt opt{};
        opt.mBk = L.w;
        opt.mCbInfo = agent.cb();
        snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "ZOVE");
        opt.mConnList = OaIfConnList{2, conns, nullptr};
        opt.mIfType = oaIfTypeIpc;
        ASSERT_EQ(oaIfInit(&opt, &agent.oaIf), oaRtnSuccess);
        OaIf* oaIf = agent.oaIf;
        // Swapped in before the entity is set, so the very first report is already recorded.
        oaIf->mIpc->mCbInfo.mEventCb = spyEvent;
        // The bytes are system, instance, block and host: 0x07012901 is system 7, instance 1,
        // block 0x29 = 41, host 1. The connections were given 255 as system id, yet their
        // addresses carry 7.
        const xui32 c0 = 0x07002901, c1 = 0x07012901, cx = 0x07002a01;
        ASSERT_EQ(oaIf->mIpc->mConnList.mNum, 2u);
        EXPECT_EQ(oaIf->mIpc->mConnList.mConnId[0].mValue, c0);
        EXPECT_EQ(oaIf->mIpc->mConnList.mConnId[1].mValue, c1);

        // Without a messaging entity nothing is sent and nothing reported.
        OaIfTxBuffer tx{};
        ASSERT_EQ(oaIfGetTxBuffer(oaIf, &tx), oaRtnSuccess);
        EXPECT_EQ(tx.mBuffLen, OA_IF_TX_BUFF_LEN);
        OaConnId id0{};
        id0.mValue = c0;
        // Calls the transport directly, below the link's routing, to see its own return code.
        EXPECT_EQ(oaIf->mIpc->mSend(&id0, OA_IF_DEFAULT_MSG_ID, tx.mBuff, 10), oaRtnInvalidState);
        // Longer than one 5 s pass, so a reachability timer running without an entity would show
        // up here.
        L.advance(6000);
        EXPECT_TRUE(ipcReports.empty());

        // Reachability: the first pass 100 ms after the entity, then every 5 s
        // while OAMC 1 is away, each time reporting OAMC 0 again.
        ASSERT_EQ(oaIfSetIpcEntity(oaIf, ent), oaRtnSuccess);
        xi64 t0 = ipclt::gNowNs;
        ASSERT_TRUE(until(L, [&] { return ipcReports.size() == 2; }, 100));
        xi64 firstMs = (ipclt::gNowNs - t0) / 1000000;
        EXPECT_GE(firstMs, 100);
        EXPECT_LE(firstMs, 220);
        EXPECT_EQ(ipcReports[0].addr, c0);
        EXPECT_EQ(ipcReports[0].event, oaIfEventInit);
        EXPECT_EQ(ipcReports[1].event, oaIfEventConnected);
        L.advance(5000);
        // One more pass adds Init and Connected for OAMC 0 and nothing for the absent OAMC 1.
        EXPECT_EQ(ipcReports.size(), 4u);
        // Init moves the status back from Connected: the agent hears both again.
        EXPECT_EQ(agent.count(c0, oaIfEventInit), 2);
        EXPECT_EQ(agent.count(c0, oaIfEventConnected), 2);
        ASSERT_TRUE(p1.start({OAIF_IPC_PEER_PATH, "OAMC", "1"}));
        ASSERT_TRUE(until(L, [&] { return p1.count("COMPLETE") == 1; }, 4000));
        ASSERT_TRUE(until(L, [&] { return agent.count(c1, oaIfEventConnected) == 1; }, 1000, 20));
        size_t settled = ipcReports.size();
        L.advance(20000);
        // Four pass lengths go by without a report once both peers are reachable.
        EXPECT_EQ(ipcReports.size(), settled);

        // Sends: the default id, sequence numbers with wrap and give-back, sizes.
        auto sendLen = [&](xui32 len) {
            std::string b = pattern(len);
            memcpy(tx.mBuff, b.data(), len < OA_IF_TX_BUFF_LEN ? len : OA_IF_TX_BUFF_LEN);
            return oaIfSend(oaIf, &id0, tx.mBuff, len, OA_IF_DEFAULT_MSG_ID);
        };
        EXPECT_EQ(sendLen(100), oaRtnSuccess);
        // Holds the last number used, so the next two sends carry 65535 and then 0.
        oaIf->mIpc->mMakeSeqId = 65534;
        EXPECT_EQ(sendLen(10), oaRtnSuccess);
        EXPECT_EQ(sendLen(10), oaRtnSuccess);
        // Both oversized sends must give their number back: the next good send carries 1, where
        // lost numbers would make it 3.
        EXPECT_EQ(sendLen(OA_IF_IPC_BUNDLE_MAX + 1), oaRtnFail);
        EXPECT_EQ(sendLen(OA_IF_TX_BUFF_LEN), oaRtnFail);
        EXPECT_EQ(sendLen(OA_IF_IPC_BUNDLE_MAX), oaRtnSuccess);
        EXPECT_EQ(oaIfSend(oaIf, &id0, tx.mBuff, 0, OA_IF_DEFAULT_MSG_ID), oaRtnInvalidParm);
        EXPECT_EQ(oaIfSend(oaIf, &id0, tx.mBuff, OA_IF_TX_BUFF_LEN + 1, OA_IF_DEFAULT_MSG_ID), oaRtnInvalidParm);
        ASSERT_TRUE(until(L, [&] { return p0.count("RECV") == 4; }, 2000));
        const struct {
            xui32 seq, len;
        } want[] = {{1, 100}, {65535, 10}, {0, 10}, {1, OA_IF_IPC_BUNDLE_MAX}};
        std::vector<std::string> recv;
        for (const std::string& l : p0.lines)
            if (l.rfind("RECV", 0) == 0)
                recv.push_back(l);
        ASSERT_EQ(recv.size(), 4u);
        for (int i = 0; i < 4; i++) {
            const std::string& l = recv[(size_t)i];
            EXPECT_EQ(simproc::field(l, "id"), "0x1920df3") << l;
            EXPECT_EQ(simproc::field(l, "seq"), std::to_string(want[i].seq)) << l;
            EXPECT_EQ(simproc::field(l, "len"), std::to_string(want[i].len)) << l;
            char s[16];
            snprintf(s, sizeof(s), "%08x", sumOf(pattern(want[i].len)));
            EXPECT_EQ(simproc::field(l, "sum"), s) << l;
        }

        // A sender the link does not know becomes a peer; its bundle arrives
        // unchanged. An id the link did not register is not delivered.
        ASSERT_TRUE(px.start({OAIF_IPC_PEER_PATH, "OAMX", "0"}));
        ASSERT_TRUE(until(L, [&] { return px.count("COMPLETE") == 1; }, 4000));
        px.send("send 1920df3 50");
        // The peer reads the id as hex and the length as decimal, and fills its body by its own
        // formula, which pattern has to match.
        ASSERT_TRUE(until(L, [&] { return agent.recvs.size() == 1; }, 2000));
        EXPECT_EQ(agent.recvs[0].addr, cx);
        EXPECT_EQ(agent.recvs[0].msgId, OAMA_rqGenMsg);
        EXPECT_EQ(agent.recvs[0].bundle, pattern(50));
        EXPECT_EQ(agent.count(cx, oaIfEventInit), 1);
        EXPECT_EQ(agent.count(cx, oaIfEventConnected), 1);
        px.send("send 1920df2 20");
        // Counts the first send as well. rc=0 shows that the message left the sender, so its
        // absence below is the receiver's doing.
        ASSERT_TRUE(until(L, [&] { return px.count("SENT rc=0") == 2; }, 2000));
        L.advance(500);
        EXPECT_EQ(agent.recvs.size(), 1u);
        EXPECT_EQ(T_OAMAOaIfIpcMsgName(0x1920DF2), std::string("OAMA_rqRegMsg"));
        EXPECT_EQ(T_OAMAOaIfIpcMsgName(0x1920DF4), nullptr);

        // The link goes before the entity it uses, and the entity before the loop it runs on.
        EXPECT_EQ(oaIfTerm(oaIf), oaRtnSuccess);
        ipcTerm(ent);
        L.stop();
        EXPECT_EQ(px.stop(), 0);
        EXPECT_EQ(p1.stop(), 0);
        EXPECT_EQ(p0.stop(), 0);
        rd.stop();
        sm.stop();
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- log ----\n%s\n", log.text().c_str());
        scfgClose();
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
    });
}
