// End to end: a link built from OAM_CFG.ini and the store, with both of
// its collectors in one collector stand-in.
#include "CFS/OAMA/ACom/OaIfIni.h"
#include "CFS/OAMA/ACom/OaMsgMgr.h"
#include <memory>

#include "OaIfTestUtil.h"

using namespace oaiftest;

namespace {

// One received message taken out of its bundle: a copy of the header, and the body bytes without
// it.
struct Msg {
    OaMsgHeader h;
    std::string body;
};

// Splits one bundle into its messages in order. A bundle that the walker refuses gives an empty
// result.
std::vector<Msg> messages(const std::string& b)
{
    std::vector<Msg> out;
    OaMsgPackWalker  w;
    if (!w.mInit(b.data(), b.size()))
        return out;
    const xuc8* m = nullptr;
    xui32       len = 0;
    while (w.mNext(&m, &len)) {
        Msg x;
        oaMsgGetHeader(m, &x.h);
        // The declared size can be used directly, because the walker delivers a message only if
        // its body lies within the bundle.
        x.body.assign((const char*)m + OA_MSG_HEADER_SIZE, x.h.mBodySize);
        out.push_back(x);
    }
    return out;
}

// A file that cannot be opened reads as an empty string, so a search in the result fails rather
// than the read itself.
std::string readFile(const std::string& path)
{
    std::ifstream     f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class OamcSim : public acomtest::StoreTest {
protected:
    ipclt::Loop                       loop;
    Agent                             agent;
    // Held by pointer so that it is created after the store is up and removed before the store
    // goes down.
    std::unique_ptr<acomtest::TempHome> home;
    std::vector<Msg>                  got; // every message received, in order

    void SetUp() override
    {
        StoreTest::SetUp();
        home = std::make_unique<acomtest::TempHome>();
        ASSERT_TRUE(loop.start());
    }
    void TearDown() override
    {
        // The pointer is still null when a case ends before oaIfInit succeeds. The link is taken
        // down before the loop stops, because it was built on the loop's worker.
        if (agent.oaIf != nullptr)
            oaIfTerm(agent.oaIf);
        loop.stop();
        home.reset();
        StoreTest::TearDown();
    }
    // Gives up after the given number of passes and returns false, so callers assert on the
    // result.
    bool wait(const std::function<bool()>& done, int passes = 2000) { return until(loop, done, passes); }
    // Rebuilds the list from everything received since the start. It has to be called again after
    // each wait, and indexes and counts are cumulative.
    void collect()
    {
        got.clear();
        for (const Recv& r : agent.recvs)
            for (const Msg& m : messages(r.bundle))
                got.push_back(m);
    }
    // Copies the bundle into a buffer obtained from the link and sends that; b has to fit into it.
    // dst is the raw 32-bit address of a connected collector.
    OaRtn send(xui32 dst, const std::string& b)
    {
        OaIfTxBuffer tx{};
        oaIfGetTxBuffer(agent.oaIf, &tx);
        memcpy(tx.mBuff, b.data(), b.size());
        OaConnId id{};
        id.mValue = dst;
        return oaIfSend(agent.oaIf, &id, tx.mBuff, (xui32)b.size(), OA_IF_DEFAULT_MSG_ID);
    }
};

// Joins two single bundles by dropping their pack headers and putting one new header in front. The
// bodies are empty, so mMsgSize is 2 * 24 = 48 and the whole bundle is 16 + 48 = 64 bytes.
std::string twoRegisters(xui32 coll, xui32 my, xui32 fsn)
{
    std::string one = bundle(oaMsgTypeAlRegister, coll, oaModIdAmApp, my, oaModIdAlTrc, "", fsn);
    std::string two = bundle(oaMsgTypeAlRegister, coll, oaModIdAmApp, my, oaModIdAlTst, "", fsn);
    OaMsgPackHeader p{2, 2 * OA_MSG_HEADER_SIZE, {fsn, 0}};
    std::string     b((const char*)&p, sizeof(p));
    return b + one.substr(OA_MSG_PACK_HEADER_SIZE) + two.substr(OA_MSG_PACK_HEADER_SIZE);
}

} // namespace

TEST_F(OamcSim, LinkFromConfiguration)
{
    // Two ports, base and base + 1, one for each collector line of the file.
    int base = ipclt::pickPorts(2);
    home->writeCfg("[IF_INFO]\nIF_TYPE IF_TCP\n[OAMC_INFO]\n0 OAMC 0 127.0.0.1 " + std::to_string(base) +
                   " EVENT\n1 OAMC 1 127.0.0.1 " + std::to_string(base + 1) + " TRACE TEST\n");
    std::string record = home->dir() + "/record.txt";
    Proc        sim;
    ASSERT_TRUE(sim.start({OAMC_SIM_PATH, "--record", record}));
    ASSERT_TRUE(waitCount(sim, "READY n=2", 1));

    // The agent's start-up: link type and collectors from the file.
    OaIfInitOpt opt{};
    ASSERT_EQ(oaIfIniGetIfType(&opt.mIfType), oaRtnSuccess);
    ASSERT_EQ(opt.mIfType, oaIfTypeTcp);
    OaIfIniOamcInfoList list;
    ASSERT_EQ(oaIfIniGetOamcInfo(&list), oaRtnSuccess);
    std::vector<OaIfConnInfo> conns;
    // The list is a chain of cells: car points to the entry and cdr to the next cell, with null at
    // the end.
    for (OaIfIniOamcInfoCons* c = list.head; c != nullptr; c = c->cdr)
        conns.push_back(OaIfConnInfo{c->car->mBlkInfo, c->car->mHostInfo, c->car->mSysId});
    ASSERT_EQ(conns.size(), 2u);
    opt.mBk = loop.w;
    opt.mCbInfo = agent.cb();
    snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "ZOVE");
    // Points into the storage of conns, so the vector must not grow from here on.
    opt.mConnList = OaIfConnList{2, conns.data(), nullptr};
    ASSERT_EQ(oaIfInit(&opt, &agent.oaIf), oaRtnSuccess);
    xui32 coll[2], my;
    for (int i = 0; i < 2; i++) {
        OaBlkPhy a{};
        // The expected address is derived from the same block info that the link gets, with 255
        // and 0 for the own system and host.
        ASSERT_EQ(oaUtilBlkInfo2BlkPhy(&conns[i].mBlkInfo, &a, 255, 0), oaRtnSuccess);
        coll[i] = a.mValue;
    }
    my = agent.oaIf->mTcp->mMyBlkPhy.mValue;
    ASSERT_TRUE(wait([&] {
        return agent.count(coll[0], oaIfEventConnected) == 1 && agent.count(coll[1], oaIfEventConnected) == 1;
    }));
    // Each connection registers once by itself, before the case sends any message.
    ASSERT_TRUE(waitCount(sim, "REG t=", 2));
    char want[64];
    // Ties connection 1 to the second line of the file, and shows that each side knows the other's
    // address.
    snprintf(want, sizeof(want), "c=1 agent=0x%08x coll=0x%08x", my, coll[1]);
    EXPECT_NE(sim.find("c=1 agent="), "");
    EXPECT_NE(sim.find(want), "") << want;

    // Registrations of two modules in one bundle: answered 0, then In.
    ASSERT_EQ(send(coll[0], twoRegisters(coll[0], my, 1)), oaRtnSuccess);
    // Two registrations with two answers each, every answer in a bundle of its own.
    ASSERT_TRUE(wait([&] { return agent.recvs.size() == 4; }));
    collect();
    // Expected in this order: for each module first the registration result, then the service
    // state, where code 1 is In.
    const struct {
        OaMsgType type;
        xui32     mod;
        xui32     code;
    } answers[] = {{oaMsgTypeAlRegister, 257, 0}, {oaMsgTypeAlService, 257, 1},
                   {oaMsgTypeAlRegister, 258, 0}, {oaMsgTypeAlService, 258, 1}};
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(got[i].h.mType, answers[i].type) << i;
        // An answer swaps the addresses: the agent becomes the destination and the collector the
        // source.
        EXPECT_EQ(got[i].h.mDstId.mBlk.mValue, my) << i;
        EXPECT_EQ((xui32)got[i].h.mDstId.mMod, answers[i].mod) << i;
        EXPECT_EQ(got[i].h.mSrcId.mBlk.mValue, coll[0]) << i;
        EXPECT_EQ(got[i].h.mSrcId.mMod, oaModIdAmApp) << i;
        ASSERT_EQ(got[i].body.size(), 4u);
        EXPECT_EQ(oaMsgGetU32(got[i].body.data(), 0), answers[i].code) << i;
    }

    sim.send("reg fail");
    // Waits for the confirmation before registering, or the registration could still be handled
    // under the previous setting.
    ASSERT_TRUE(waitCount(sim, "CMD ok reg", 1));
    ASSERT_EQ(send(coll[0], bundle(oaMsgTypeAlRegister, coll[0], 512, my, 257, "", 2)), oaRtnSuccess);
    // One more bundle, not two: a failed registration is not followed by a service message. A late
    // one would upset the next count.
    ASSERT_TRUE(wait([&] { return agent.recvs.size() == 5; }));
    collect();
    EXPECT_EQ(got.back().h.mType, oaMsgTypeAlRegister);
    EXPECT_EQ(oaMsgGetU32(got.back().body.data(), 0), 1u);

    sim.send("reg mute");
    ASSERT_TRUE(waitCount(sim, "CMD ok reg", 2));
    ASSERT_EQ(send(coll[0], bundle(oaMsgTypeAlRegister, coll[0], 512, my, 257, "", 3)), oaRtnSuccess);
    ASSERT_TRUE(waitCount(sim, "PACK t=", 3));

    // A request: the next message after the muted registration.
    sim.send("req 258 7 t:hello x:0001");
    // The count goes from 5 to 6 with the request as the last message, which also proves that the
    // muted registration sent nothing.
    ASSERT_TRUE(wait([&] { return agent.recvs.size() == 6; }));
    collect();
    const Msg& req = got.back();
    EXPECT_EQ(req.h.mType, oaMsgTypeRequest);
    EXPECT_EQ((xui32)req.h.mDstId.mMod, 258u);
    EXPECT_EQ((xui32)req.h.mSrcId.mMod, 515u);
    // Has to hold before the fixed offsets below are read.
    ASSERT_GE(req.body.size(), sizeof(OaMsgBdAmReq));
    EXPECT_EQ(oaMsgGetU32(req.body.data(), 0), 7u);
    EXPECT_EQ(oaMsgGetU32(req.body.data(), 4), 0u);
    // mRptFmt begins with the length of the encoded fields. These follow the fixed record
    // directly, so record and length together must give the body size exactly.
    xui32 dataLen = oaMsgGetU32(req.body.data(), offsetof(OaMsgBdAmReq, mRptFmt));
    ASSERT_EQ(req.body.size(), sizeof(OaMsgBdAmReq) + dataLen);
    std::string data = req.body.substr(sizeof(OaMsgBdAmReq));
    OaMsgMgr    dec;
    // The codec reads from the string's own memory, so data must stay unchanged while dec is in
    // use.
    ASSERT_EQ(dec.mInit(oaMsgMgrModeGet, reinterpret_cast<xuc8*>(data.data()), (xui32)data.size()), oaRtnSuccess);
    xuc8  text[16] = {};
    xuc8  bin[4] = {};
    xui32 n = 0;
    ASSERT_EQ(dec.mGetDataByCpy(text, sizeof(text), &n), oaRtnSuccess);
    EXPECT_STREQ((const char*)text, "hello");
    ASSERT_EQ(dec.mGetDataByCpy(bin, sizeof(bin), &n), oaRtnSuccess);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(bin[0], 0);
    EXPECT_EQ(bin[1], 1);

    // A response with three fields is printed decoded.
    std::string fields(256, '\0');
    OaMsgMgr    enc;
    ASSERT_EQ(enc.mInit(oaMsgMgrModeSet, reinterpret_cast<xuc8*>(fields.data()), (xui32)fields.size()), oaRtnSuccess);
    xuc8 raw[3] = {0xde, 0xad, 0x01};
    // The fields take 4 + 4, 4 + 3 and 4 + 9 bytes, 28 in all, which is the len=28 expected in the
    // record.
    enc.mSetData((xuc8*)"abc", 3, uTrue);
    enc.mSetData(raw, 3, uFalse);
    enc.mSetData((xuc8*)"tail end", 8, uTrue);
    // Cuts the 256-byte work buffer to what was written. The size is read first, and enc is not
    // used afterwards.
    fields.resize(enc.mGetCurSize());
    OaMsgBdAmRes res{};
    res.mId = 7;
    res.mIsLast = uTrue;
    res.mRptFmt.mLen = (xui32)fields.size();
    std::string body((const char*)&res, sizeof(res));
    ASSERT_EQ(send(coll[0], bundle(oaMsgTypeResponse, coll[0], 514, my, 258, body + fields, 4)), oaRtnSuccess);
    ASSERT_TRUE(waitCount(sim, "PACK t=", 4));
    ASSERT_TRUE(waitCount(sim, "  id=7", 1));
    std::string rec = readFile(record);
    // The lengths of the two texts include the NUL, 4 for "abc" and 9 for "tail end", while raw
    // data counts just its 3 bytes and is shown in hex.
    EXPECT_NE(rec.find("  id=7 rsv=0 last=1 len=28 f0=4:\"abc\" f1=3:dead01 f2=9:\"tail end\""), std::string::npos)
        << rec;

    // A body size nothing can hold: one BAD line and nothing else.
    std::string bad = u32s({1, 24, 5, 0, (xui32)oaMsgTypeResponse, coll[0], 514, my, 258, 0xFFFFFFFF});
    // Taken before sending, so that the later comparison shows the bad bundle added no PACK line.
    // Its pack header is consistent, one message of 24 bytes; only the body size in the message
    // header is impossible.
    int         packs = sim.count("PACK t=");
    ASSERT_EQ(send(coll[0], bad), oaRtnSuccess);
    ASSERT_TRUE(waitCount(sim, "BAD t=", 1));
    // The absence of further output cannot be waited for, so a wrong extra line gets 100 ms to
    // appear.
    usleep(100000);
    EXPECT_EQ(sim.count("BAD t="), 1);
    EXPECT_EQ(sim.count("PACK t="), packs);

    EXPECT_EQ(sim.stop(SIGINT), 0);
}

// Without service answers at start; the command sends one on demand.
TEST_F(OamcSim, ServiceOnCommandOnly)
{
    int          port = ipclt::pickPorts(1);
    OaIfConnInfo c{};
    snprintf(c.mBlkInfo.mName, sizeof(c.mBlkInfo.mName), "OAMC");
    snprintf(c.mHostInfo.mName, sizeof(c.mHostInfo.mName), "127.0.0.1");
    c.mHostInfo.mPort = (xui16)port;
    c.mSysId = 255;
    OaBlkPhy coll{};
    ASSERT_EQ(oaUtilBlkInfo2BlkPhy(&c.mBlkInfo, &coll, 255, 0), oaRtnSuccess);
    char addr[16];
    snprintf(addr, sizeof(addr), "0x%08x", coll.mValue);
    Proc sim;
    ASSERT_TRUE(sim.start({OAMC_SIM_PATH, "--listen", std::to_string(port), "--addr", addr, "--svc", "none"}));
    ASSERT_TRUE(waitCount(sim, "READY n=1", 1));
    OaIfInitOpt opt{};
    opt.mBk = loop.w;
    opt.mCbInfo = agent.cb();
    snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "ZOVE");
    opt.mConnList = OaIfConnList{1, &c, nullptr};
    opt.mIfType = oaIfTypeTcp;
    ASSERT_EQ(oaIfInit(&opt, &agent.oaIf), oaRtnSuccess);
    xui32 my = agent.oaIf->mTcp->mMyBlkPhy.mValue;
    ASSERT_TRUE(wait([&] { return agent.count(coll.mValue, oaIfEventConnected) == 1; }));
    ASSERT_TRUE(waitCount(sim, "REG t=", 1));

    ASSERT_EQ(send(coll.mValue, bundle(oaMsgTypeAlRegister, coll.mValue, 512, my, 256, "", 1)), oaRtnSuccess);
    // With --svc none the registration result comes alone; the count reaches 2 only through the
    // command below.
    ASSERT_TRUE(wait([&] { return agent.recvs.size() == 1; }));
    sim.send("svc out 256");
    ASSERT_TRUE(wait([&] { return agent.recvs.size() == 2; }));
    collect();
    // Exactly the registration answer and then the commanded service state, so nothing was sent
    // unasked in between.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].h.mType, oaMsgTypeAlRegister);
    EXPECT_EQ(oaMsgGetU32(got[0].body.data(), 0), 0u);
    EXPECT_EQ(got[1].h.mType, oaMsgTypeAlService);
    EXPECT_EQ((xui32)got[1].h.mDstId.mMod, 256u);
    EXPECT_EQ((xui32)got[1].h.mSrcId.mMod, 513u);
    EXPECT_EQ(oaMsgGetU32(got[1].body.data(), 0), (xui32)oaMsgBdSvcOut);
    EXPECT_EQ(sim.stop(SIGHUP), 0);
}
