// Finding the distributor: blocks, ports and address from the node's
// configuration segment and HA view, made by the test.
#include "BASE/Bk/BkWorld.h"
#include "SldcTestUtil.h"

using namespace sldct;

namespace {

// Returns null unless bkWorldInit reports success; SetUp turns that null into a failed test.
BkWorld* newWorld()
{
    // Cleared before the new world is made, and again in TearDown, so no test starts from
    // another's world pointer.
    g_World = nullptr;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char     a0[] = "/usr/local/bin/zove";
    char*    argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    return bkWorldInit(bkWorld_Select, 1, argv, opt, &w) == bkRtn_SUCCESS ? w : nullptr;
}

// SetUp makes only the world. The node is made later, in init or by the test itself, because its
// blocks, parameters and virtual IPs differ from case to case.
class SldcSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = newWorld();
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override
    {
        // The node goes first, closing the configuration store and the HA view, then the world and
        // last the global pointer to it.
        node.drop();
        bkMTmEntityDestroy(w);
        delete w;
        g_World = nullptr;
    }
    // Makes the node under the given key and starts a client on it. The caller deletes the client,
    // and drops the node before it makes another.
    SldcEntity* init(const NodeCfg& c, key_t key)
    {
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns a pointer.
        EXPECT_TRUE(node.make(key, c));
        SldcInitInfo i = owner.info(w);
        // owner.info has filled in ISLD; the name of the case replaces it, so the client looks for
        // the block this node really has.
        snprintf(i.mSIPLD.mBlkName, sizeof(i.mSIPLD.mBlkName), "%s", c.ld.c_str());
        return sldcInit(&i);
    }

    BkWorld* w = nullptr;
    Node     node;
    Owner    owner;
};

} // namespace

// Each row is one node and what the client must read from it. By default the hub port is 30009 and
// instance i gets 30010 + i. With LDSH_PORT 5000 and two instances the slots are 5000 and 5001.
// Twenty instances still give just the 16 ports 30010 to 30025.
TEST_F(SldcSetup, BlocksPortsAndAddress)
{
    struct Case {
        const char*        what;
        NodeCfg            cfg;
        xui16              hub;
        std::vector<xui16> ports;  // slots 0.., the rest 0
        const char*        ip;     // null: no client
    } cases[] = {
        {"defaults", {"ISLD", "ISLP", 2, {}, {"127.0.0.1"}}, 30009, {30010, 30011}, "127.0.0.1"},
        {"P and S as first letters", {"SXLD", "SXLP", 1, {}, {"127.0.0.1"}}, 30009, {30010}, "127.0.0.1"},
        {"another first letter", {"ASLD", "LDSH", 3, {}, {"127.0.0.1"}}, 30009, {30010, 30011, 30012}, "127.0.0.1"},
        {"ports from parameters", {"ISLD", "ISLP", 2, {{"LDDH_PORT", "4000"}, {"LDSH_PORT", "5000"}}, {"127.0.0.2"}},
         4000, {5000, 5001}, "127.0.0.2"},
        {"unusable port parameters", {"ISLD", "ISLP", 1, {{"LDDH_PORT", "70000"}, {"LDSH_PORT", "12x"}}, {"127.0.0.1"}},
         30009, {30010}, "127.0.0.1"},
        {"more instances than slots", {"ISLD", "ISLP", 20, {}, {"127.0.0.1"}}, 30009,
         {30010, 30011, 30012, 30013, 30014, 30015, 30016, 30017, 30018, 30019, 30020, 30021, 30022, 30023, 30024,
          30025},
         "127.0.0.1"},
        {"first virtual IP unreadable", {"ISLD", "ISLP", 2, {}, {"", "127.0.0.3"}}, 30009, {30010, 30011}, "127.0.0.3"},
        {"no virtual IP readable", {"ISLD", "ISLP", 2, {}, {"", ""}}, 0, {}, nullptr},
        {"no instance block", {"ISLD", "", 2, {}, {"127.0.0.1"}}, 0, {}, nullptr},
        {"instance block of the wrong name", {"ASLD", "ASLP", 2, {}, {"127.0.0.1"}}, 0, {}, nullptr},
    };
    // Raised before use, so the ten rows take 0x5D001 to 0x5D00A, and their HA views lie 0x100
    // above that.
    key_t key = 0x5D000;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row, so a port line logged by an earlier row cannot satisfy the
        // check below.
        LogCapture  log;
        SldcEntity* s = init(c.cfg, ++key);
        if (c.ip == nullptr) {
            EXPECT_EQ(s, nullptr);
        } else {
            // Fatal, because the lines after it read through s.
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->mSLD_IP, c.ip);
            EXPECT_EQ(s->mSLD_Port, c.hub);
            // Slots past the row's list must be 0: with two instances, slots 0 and 1 hold ports
            // and the rest are empty.
            for (xui32 i = 0; i < SLDC_MAX_LP_NUM; i++)
                EXPECT_EQ(s->mSLP_Port[i], i < c.ports.size() ? c.ports[i] : 0) << "slot " << i;
            // Address and host id of the node's own IPC link set, not of the distributor: they
            // stay the same in the row whose distributor is at 127.0.0.2.
            EXPECT_STREQ(s->mLocalIP, "127.0.0.1");
            EXPECT_EQ(s->mHostID, 1);
            EXPECT_EQ(s->mFSState, sldcEventTypeOutOfService);
            EXPECT_EQ(s->mConnState, bkCTCPStateINIT);
            // Nothing is asked of the network yet.
            EXPECT_EQ(s->mConn, nullptr);
            EXPECT_TRUE(log.has("<mGetSLDInfo> : SLD_Port[15] = "));
            delete s;
        }
        // The client gives back the store it opened, also when it fails.
        EXPECT_FALSE(scfgIsOpen());
        // Must follow the scfgIsOpen check: drop closes whatever is still open and would hide a
        // store the client had kept.
        node.drop();
    }
}

// The failures come in the order the client meets them, and one capture collects the lines of the
// whole test.
TEST_F(SldcSetup, FailuresAreNamed)
{
    LogCapture log;
    EXPECT_EQ(sldcInit(nullptr), nullptr);
    EXPECT_TRUE(log.has("sldcInit] invalid para(SldcInitInfo*="));
    NodeCfg c;
    // Node::make gives both entries the id 99, which the view does not know, so there is no
    // address to find.
    c.vips = {"", ""};
    EXPECT_EQ(init(c, 0x5D100), nullptr);
    EXPECT_TRUE(log.has("mGetSLDInfo] cannot find LD's virtual IP"));
    node.drop();
    // Back to the defaults, so the virtual IP is readable again and only the block names can fail.
    c = NodeCfg{};
    c.ld = "NOLD";
    EXPECT_TRUE(node.make(0x5D101, c));
    // Filled by hand, as init would make the node again and ask for the name the node has.
    SldcInitInfo i = owner.info(w);
    snprintf(i.mSIPLD.mBlkName, sizeof(i.mSIPLD.mBlkName), "XXXX");
    EXPECT_EQ(sldcInit(&i), nullptr);
    EXPECT_TRUE(log.has("SldEntity] scfgGetBlkID(XXXX) fail"));
    // Same node, but now the name asked for exists. The search gets one step further and fails on
    // LDSH, since the instance block here is named ISLP.
    snprintf(i.mSIPLD.mBlkName, sizeof(i.mSIPLD.mBlkName), "NOLD");
    EXPECT_EQ(sldcInit(&i), nullptr);
    EXPECT_TRUE(log.has("SldEntity] scfgGetBlkID(LDSH) fail"));
    EXPECT_EQ(sldcConnect(nullptr), bkRtn_BADARG);
    EXPECT_EQ(sldcDisconnect(nullptr), bkRtn_BADARG);
    EXPECT_EQ(sldcSend(nullptr, nullptr), bkRtn_BADARG);
    EXPECT_TRUE(log.has("sldcSend] invalid para (SldcEntity*="));
}

// Each port setting refused at start is told whole, both within one
// interval.
TEST_F(SldcSetup, EachRefusedPortSettingIsToldWhole)
{
    NodeCfg c;
    // 70000 is above 65535 and 12x ends in a letter. Both are refused, each falling back to its
    // own default.
    c.params = {{"LDDH_PORT", "70000"}, {"LDSH_PORT", "12x"}};
    LogCapture  log;
    SldcEntity* s = init(c, 0x5D280);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(log.has("mGetSLDInfo] LDDH_PORT(70000) is not a port, 30009 used")) << log.text();
    EXPECT_TRUE(log.has("mGetSLDInfo] LDSH_PORT(12x) is not a port, 30010 used")) << log.text();
    delete s;
}

// The debug printer: one line per field, credentials of outgoing SIP text
// masked, nothing read beyond the body the header announces.
TEST_F(SldcSetup, PrinterMasksCredentials)
{
    SldcEntity* s = init(NodeCfg{}, 0x5D200);
    ASSERT_NE(s, nullptr);
    // Started after init, so only the printer's lines are in it.
    LogCapture log;
    auto       m = std::make_unique<SldMsg>();
    memset(m.get(), 0, sizeof(SldMsg));
    std::string text = "REGISTER sip:a@h SIP/2.0\r\nAuthorization: Digest username=\"u\", response=\"s3cr3t\"\r\n\r\n";
    m->mHead.mMsgType = sldMsgTypeOutSIPMsg;
    m->mOutMsg.mProt = sldTpProtUDP;
    m->mOutMsg.mSIPMsgLen = (xui32)text.size();
    memcpy(m->mOutMsg.mSIPMsg, text.data(), text.size());
    // mLen counts what follows the message header: the fixed fields of the outgoing SIP body plus
    // the text.
    m->mHead.mLen = SLD_OUT_SIP_HEAD_LEN + (xui32)text.size();
    s->mSldMsgPrint(m.get());
    EXPECT_TRUE(log.has("MsgType:20(sldMsgTypeOutSIPMsg) Len:"));
    EXPECT_TRUE(log.has("*** SldOutSIPMsg ***"));
    EXPECT_TRUE(log.has("mSIPMsg : REGISTER sip:a@h SIP/2.0"));
    EXPECT_TRUE(log.has("Authorization: ****"));
    EXPECT_FALSE(log.has("s3cr3t"));
    // A text longer than its body is printed only as far as the body goes.
    log.clear();
    // Leaves room for eight bytes of text, exactly REGISTER, while mSIPMsgLen still gives the full
    // length. The printer has to go by the shorter of the two.
    m->mHead.mLen = SLD_OUT_SIP_HEAD_LEN + 8;
    s->mSldMsgPrint(m.get());
    EXPECT_TRUE(log.has("mSIPMsg : REGISTER"));
    EXPECT_FALSE(log.has("sip:a@h"));

    log.clear();
    // A watchdog message must leave no line, though the printer is called for it.
    m->mHead.mMsgType = sldMsgTypeWatchdog;
    m->mHead.mLen = 0;
    s->mSldMsgPrint(m.get());
    EXPECT_FALSE(log.has("MsgType:"));
    m->mHead.mMsgType = sldMsgType_MAX;
    s->mSldMsgPrint(m.get());
    EXPECT_TRUE(log.has("NOT DEFINED SldMsgType(26)"));
    delete s;
}
