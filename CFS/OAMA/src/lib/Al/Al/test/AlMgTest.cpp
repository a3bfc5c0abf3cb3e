// The agent manager with everything it owns: packs in, link states,
// notifications, start and end, over a recording link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AComTestUtil.h"
#include "AlTestUtil.h"
#include "AlTrsTestUtil.h"
#include "CFS/OAMA/Al/Al/AlLib.h"
#include "CFS/OAMA/Al/Al/AlMgReg.h"

namespace {

constexpr xui32 kDm = 0x29000101; // the collector
constexpr xui32 kMe = 0x07000C01; // ZOVE/0 on host 1 of system 7

// A pack built message by message, as a collector sends it.
struct PackB {
    // Messages lie back to back with no padding, each a 24-byte header followed by its body, so a
    // body of odd length shifts all that comes after it.
    std::vector<xuc8> msgs;
    xui32             num = 0;

    // Appends one message from the collector to this agent. Only the destination module varies,
    // since block and source are fixed. The builder returns itself, so calls chain and their order
    // is the order in the pack.
    PackB& msg(OaMsgType type, xui32 mod, const std::vector<xuc8>& body)
    {
        OaMsgHeader h{};
        h.mType = type;
        h.mDstId.mBlk.mValue = kMe;
        h.mDstId.mMod = (OaModId)mod;
        h.mSrcId.mBlk.mValue = kDm;
        h.mSrcId.mMod = oaModIdAmApp;
        h.mBodySize = (xui32)body.size();
        const xuc8* p = reinterpret_cast<const xuc8*>(&h);
        msgs.insert(msgs.end(), p, p + sizeof(h));
        msgs.insert(msgs.end(), body.begin(), body.end());
        num++;
        return *this;
    }
    // Most control messages of these tests have a body of exactly one word in host byte order,
    // such as 0 in a registration answer or 1 in a service message.
    PackB& code(OaMsgType type, xui32 mod, xui32 c)
    {
        std::vector<xuc8> b(4);
        memcpy(b.data(), &c, 4);
        return msg(type, mod, b);
    }
    // A test request with collector id reqId.
    PackB& testReq(xui32 reqId, xui32 mod = oaModIdAlTst)
    {
        OalTestReqInfo t{};
        t.mTestChoice = OalTestChoice_Call;
        strcpy(t.u.mCall.mCalledDialNum, "5551234");
        // The body is a 24-byte prefix, a length word and the request image. The collector's id is
        // at 0, and at 8 stands the information length, which counts its own length word. With a
        // 232-byte image that is 4 + 232 = 236, the image starts at 28 and the body is 260 bytes.
        // With the header the message has 284.
        std::vector<xuc8> b(24 + 4 + sizeof(t));
        xui32             len = 4 + sizeof(t), l = sizeof(t);
        memcpy(b.data(), &reqId, 4);
        memcpy(b.data() + 8, &len, 4);
        memcpy(b.data() + 24, &l, 4);
        memcpy(b.data() + 28, &t, sizeof(t));
        return msg(oaMsgTypeRequest, mod, b);
    }
    // Count and size are taken as given, not checked against msgs, so a test can announce more
    // messages than the pack holds.
    std::vector<xuc8> bytes(xui32 n, xui32 size) const
    {
        // Sized first: a vector built from the header's bytes, then grown,
        // draws a false -Warray-bounds from g++ 12.
        OaMsgPackHeader   h{n, size, {1, 0}};
        std::vector<xuc8> b(sizeof(h) + msgs.size());
        memcpy(b.data(), &h, sizeof(h));
        std::copy(msgs.begin(), msgs.end(), b.begin() + sizeof(h));
        return b;
    }
    // The honest form, where the header agrees with the content. Changing msgs by hand before this
    // call still gives a matching size, while changing the returned bytes does not.
    std::vector<xuc8> bytes() const { return bytes(num, (xui32)msgs.size()); }
};

// Fixture for a whole agent talking to a single collector. SetUp only prepares the store and the
// options. The tests create the agent themselves, so they can change opt first.
class AlAgent : public altest::TrsTest {
protected:
    // opt.mDmList keeps the address of this member, so it has to live as long as opt is used.
    AlDmInfo  dmInfo = dm(kDm, alMsgBdlTypeNone);
    AlInitOpt opt{};
    // Null as long as no agent runs. TearDown ends whatever is here, so a test that ends the agent
    // itself must set it back to null.
    AlMg*     agent = nullptr;

    void SetUp() override
    {
        altest::TrsTest::SetUp();
        char b[32];
        // The low 16 bits of the process id go into the shared memory key: process 0x12345 gets
        // 0x5AD02345. Test processes that run side by side thus get separate stores unless those
        // bits agree. The key must be in the environment before the simulator is run and the store
        // is opened.
        snprintf(b, sizeof(b), "0x%x", 0x5AD00000u + ((unsigned)getpid() & 0xFFFF));
        setenv(SCFG_SHMKEY_ENV, b, 1);
        while (scfgIsOpen())
            scfgClose();
        oaUtilClearIdCache();
        // The result is ignored because there may be nothing to take down. Only the "up" that
        // follows has to succeed.
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        std::string out;
        ASSERT_EQ(acomtest::runCmd(std::string(ZURE_SIM_PATH) + " up " ZOVE_TEST_DATA_DIR "/al_store.cfg", &out), 0)
            << out;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);

        opt.mBk = w;
        strcpy(opt.mBlkInfo.mName, "ZOVE");
        // This mask starts the trace and the test library and no other.
        opt.mLibMask = 0x06;
        opt.mNtfyCb.mCb = altest::Link::sCb;
        opt.mNtfyCb.mUserPtr = &link;
        opt.mAppTx = txInfo;
        opt.mDmList = {1, &dmInfo};
        // Both libraries name the same collector, which is why they end up sharing one transfer
        // entity and one sequence of pack numbers.
        opt.mLibInfo[oalLib_Trace].mDmId.mValue = kDm;
        opt.mLibInfo[oalLib_Test].mDmId.mValue = kDm;
    }
    void TearDown() override
    {
        // The agent goes first, while the store is still open and the link it calls back into
        // still exists. The rest undoes SetUp in reverse, with the base fixture last.
        if (agent != nullptr)
            alMgTerm(agent);
        while (scfgIsOpen())
            scfgClose();
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        unsetenv(SCFG_SHMKEY_ENV);
        oaUtilClearIdCache();
        altest::TrsTest::TearDown();
    }
    // Has to return void, because the ASSERT macros leave the function with a plain return.
    void start()
    {
        ASSERT_EQ(alMgInit(&opt, &agent), oaRtnSuccess);
        ASSERT_NE(agent, nullptr);
    }
    OaRtn recv(const std::vector<xuc8>& pack)
    {
        // An exact-size copy: ASan sees any access past the pack.
        std::unique_ptr<xuc8[]> b(new xuc8[pack.size()]);
        memcpy(b.get(), pack.data(), pack.size());
        AlDmId d{};
        d.mValue = kDm;
        return alMgRecvMsg(agent, &d, b.get(), (xui32)pack.size());
    }
    // The party is a parameter so that a test can also report a link to a collector the agent was
    // not given.
    OaRtn conn(xui32 party, AlConnSt st)
    {
        AlDmId d{};
        d.mValue = party;
        return alMgRecvConnSt(agent, &d, st);
    }
    // Counts over the whole test, since nothing here resets link.notes. Compare with an earlier
    // count when only one step matters.
    int notes(int ntfy) const
    {
        int n = 0;
        for (auto& x : link.notes)
            n += x.ntfy == ntfy;
        return n;
    }
};

TEST_F(AlAgent, StartsTraceThenTestOnOneEntity)
{
    // LOG_DEB1 is needed for the BEGIN and END lines, whose positions in the text stand for the
    // order of the calls. The capture has to exist before the agent starts.
    altest::LogCapture log(LOG_DEB1 | LOG_MIN);
    start();
    EXPECT_EQ(agent->mMyBlkPhy.mValue, kMe);
    ASSERT_NE(agent->mLibMnt[oalLib_Trace], nullptr);
    ASSERT_NE(agent->mLibMnt[oalLib_Test], nullptr);
    EXPECT_EQ(agent->mLibMnt[oalLib_Conf], nullptr);
    EXPECT_EQ(agent->mLibMnt[oalLib_Trace]->mTrsMnt, agent->mLibMnt[oalLib_Test]->mTrsMnt);
    EXPECT_NE(agent->mLibMnt[oalLib_Trace]->mEntity, nullptr);
    std::string t = log.text();
    EXPECT_LT(t.find("<BEGIN> alTrcInit()"), t.find("<BEGIN> alTstInit()"));

    OalRes res{};
    // A library that was not started and a number outside the libraries get the same answer.
    EXPECT_EQ(alMgReport(agent, oalLib_Conf, &res, oalPriLvlLow), oaRtnNotExist);
    EXPECT_EQ(alMgReport(agent, (OalLib)9, &res, oalPriLvlLow), oaRtnNotExist);
    EXPECT_TRUE(log.has("not exist entity"));
    EXPECT_EQ(alMgReport(agent, oalLib_Test, nullptr, oalPriLvlLow), oaRtnInvalidParm);

    // Cleared so that the positions found below belong to the shutdown alone.
    log.clear();
    alMgTerm(agent);
    agent = nullptr;
    t = log.text();
    // The last END of one stage is compared with the first BEGIN of the next, hence rfind on one
    // side and find on the other. All libraries are terminated first, then the library holders are
    // destroyed, then the dispatcher. Ending the holders earlier would break this order.
    size_t lastTerm = t.rfind("<END> alTstTerm()");
    ASSERT_NE(lastTerm, std::string::npos);
    EXPECT_LT(t.find("<BEGIN> alTrcTerm()"), t.find("<BEGIN> alTstTerm()"));
    EXPECT_LT(lastTerm, t.find("<BEGIN> ~AlMgLib()"));
    EXPECT_LT(t.rfind("<END> ~AlMgLib()"), t.find("<BEGIN> ~AlMgDsb()"));
}

// Every start here must fail and leave out null. The local pointer keeps the fixture's agent null,
// so TearDown has nothing to end.
TEST_F(AlAgent, StartRefusals)
{
    altest::LogCapture log(LOG_MIN);
    AlMg*              out = nullptr;
    opt.mLibMask = 0;
    EXPECT_EQ(alMgInit(&opt, &out), oaRtnFail);
    EXPECT_EQ(out, nullptr);

    opt.mLibMask = 0x06;
    // 0x99 is not in mDmList, so there is no transfer entity for the test library to use.
    opt.mLibInfo[oalLib_Test].mDmId.mValue = 0x99;
    EXPECT_EQ(alMgInit(&opt, &out), oaRtnAllocErr);
    EXPECT_TRUE(log.has("not found TrsEntity(lib:oalLib_Test"));
    EXPECT_TRUE(log.has("create AlMg fail(258)"));
    EXPECT_EQ(out, nullptr);

    // A library that cannot start (no key prefixes in this store) stops the
    // start; the event library started before it is ended again (LSan).
    opt.mLibInfo[oalLib_Test].mDmId.mValue = kDm;
    opt.mLibInfo[oalLib_Event].mDmId.mValue = kDm;
    opt.mLibInfo[oalLib_Msrmt].mDmId.mValue = kDm;
    // Adds the event and measurement libraries to trace and test.
    opt.mLibMask = 0x17;
    EXPECT_EQ(alMgInit(&opt, &out), oaRtnFail);
    EXPECT_TRUE(log.has("create lib(oalLib_Msrmt) fail"));
    EXPECT_EQ(out, nullptr);

    strcpy(opt.mBlkInfo.mName, "NOSUCHBLK");
    // Back to the mask that works with this store, so the unknown block name is the only reason
    // left to fail.
    opt.mLibMask = 0x06;
    EXPECT_EQ(alMgInit(&opt, &out), oaRtnAllocErr);
    EXPECT_TRUE(log.has("get my-blkid fail"));
    EXPECT_EQ(alMgInit(nullptr, &out), oaRtnInvalidParm);
    EXPECT_EQ(alMgInit(&opt, nullptr), oaRtnInvalidParm);
    EXPECT_EQ(out, nullptr);
}

TEST_F(AlAgent, LinkStatesAndNotifications)
{
    start();
    // A link state for an unknown collector is accepted without an error and sends nothing.
    EXPECT_EQ(conn(0x55, alConnStConnected), oaRtnSuccess);
    EXPECT_TRUE(link.packs.empty());
    ASSERT_EQ(conn(kDm, alConnStConnected), oaRtnSuccess);
    // One registration per library, each in its own pack and in start order. The numbers 1 and 2
    // come from a single counter, as both libraries share the entity.
    ASSERT_EQ(link.packs.size(), 2u);
    OaMsgHeader h0, h1;
    memcpy(&h0, link.packs[0].bytes.data(), 24);
    memcpy(&h1, link.packs[1].bytes.data(), 24);
    EXPECT_EQ(h0.mSrcId.mMod, oaModIdAlTrc);
    EXPECT_EQ(h1.mSrcId.mMod, oaModIdAlTst);
    EXPECT_EQ(link.packs[0].head.mSeqId.mFsn, 1u);
    EXPECT_EQ(link.packs[1].head.mSeqId.mFsn, 2u);

    // A library's message: addressed and queued, never shown to the application.
    AlMgTrs*   trs = agent->mTrsMnt;
    OaMsgFmt*  msg = &trs->mComMsg;
    AlNtfyParm p{};
    // Only the modules, the type and the size are filled in. The block ids are left to the
    // dispatcher, and the checks below expect the agent's own block as source and the collector's
    // as destination.
    msg->mHeader.mType = oaMsgTypeNotify;
    msg->mHeader.mSrcId.mMod = oaModIdAlTst;
    msg->mHeader.mDstId.mMod = oaModIdAmTst;
    msg->mHeader.mBodySize = 0;
    p.mSndMgMsg.mMsg = msg;
    p.mSndMgMsg.mPriLvl = oalPriLvlHigh;
    size_t notesBefore = link.notes.size();
    ASSERT_EQ(AlMgDsb::sLibNtfyCb(oalLib_Test, alNtfySndMgMsg, &p, agent->mDsbMnt), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 3u);
    memcpy(&h0, link.packs[2].bytes.data(), 24);
    EXPECT_EQ(h0.mSrcId.mBlk.mValue, kMe);
    EXPECT_EQ(h0.mDstId.mBlk.mValue, kDm);
    EXPECT_EQ(link.notes.size(), notesBefore);

    // The counterpart: a request report does go up to the application, together with the library
    // it came from.
    OalReq req{};
    p.mReqRpt = &req;
    ASSERT_EQ(AlMgDsb::sLibNtfyCb(oalLib_Trace, alNtfyReqRpt, &p, agent->mDsbMnt), oaRtnSuccess);
    ASSERT_EQ(link.notes.size(), notesBefore + 1);
    EXPECT_EQ(link.notes.back().lib, oalLib_Trace);
}

// Two kinds of failure are told apart. A pack whose header is wrong is refused as a whole with
// oaRtnInvalidParm. Trouble in a single message is logged, the call still succeeds, and the good
// messages of the pack are delivered.
TEST_F(AlAgent, UnpackingTable)
{
    altest::LogCapture log(LOG_MIN | LOG_DEB2);
    start();
    struct Case {
        const char*       what;
        std::vector<xuc8> pack;
        OaRtn             rtn;
        int               reqs; // requests that reach the application
        const char*       line;
    };
    // Holds two requests in spite of its name. The third is only announced, through the count
    // passed to bytes() in the table.
    PackB three = PackB().testReq(1).testReq(2);
    PackB mods = PackB().testReq(3, 512).testReq(4, 262).testReq(5);
    PackB oneShort = PackB().testReq(6);
    // The header is written before the byte is dropped, so it announces one byte more than
    // arrives.
    std::vector<xuc8> s = oneShort.bytes();
    s.pop_back();
    // A good request in front of the short one shows that what was unpacked before the error is
    // still delivered.
    PackB shortReq;
    shortReq.testReq(7).msg(oaMsgTypeRequest, oaModIdAlTst, std::vector<xuc8>(10, 0));
    PackB cut = PackB().testReq(9);
    // 24 bytes of header and 6 of body remain. The pack size is computed afterwards and agrees, so
    // only the message's own length of 284 gives the cut away.
    cut.msgs.resize(30);
    PackB longLen = PackB().testReq(8);
    xui32 bad = 300; // the information length runs past the body
    // Offset 24 skips the message header and 8 leads to the information length, which was 236. The
    // body has 260 bytes in all, so 300 cannot fit.
    memcpy(longLen.msgs.data() + 24 + 8, &bad, 4);
    const Case cases[] = {
        {"15 bytes", std::vector<xuc8>(15, 0), oaRtnInvalidParm, 0, "invlaid parameter(buffLen:15)"},
        {"no message", PackB().bytes(0, 0), oaRtnInvalidParm, 0, "invalid msg count(0)"},
        {"size one short", s, oaRtnInvalidParm, 0, "invalid msg size(pack:"},
        {"16 bytes, one announced", PackB().bytes(1, 0), oaRtnSuccess, 0,
         "not enougnt msg-len(bufflen:0<msgheader:24)"},
        {"three announced, two there", three.bytes(3, (xui32)three.msgs.size()), oaRtnSuccess, 2, nullptr},
        {"body cut", cut.bytes(), oaRtnSuccess, 0, "not enougnt msg-len(bufflen:30<msglen:284)"},
        {"modules 512 and 262", mods.bytes(), oaRtnSuccess, 1, "invalid id(mDstId.mMod:"},
        {"response to a library", PackB().code(oaMsgTypeResponse, oaModIdAlTst, 0).bytes(), oaRtnSuccess, 0,
         nullptr},
        {"short request last", shortReq.bytes(), oaRtnSuccess, 1, "request too short(bodySize:10)"},
        {"information past the body", longLen.bytes(), oaRtnSuccess, 0, "decode fail(oaRtnNotEnoughtMemory)"},
        {"event module, not started", PackB().testReq(10, oaModIdAlEvt).bytes(), oaRtnSuccess, 0,
         "invalid id(mDstId.mMod:oaModIdAlEvt)"},
    };
    for (const Case& c : cases) {
        log.clear();
        // All kinds of notification are counted, so an unexpected one of another kind fails the
        // case as well.
        size_t before = link.notes.size();
        EXPECT_EQ(recv(c.pack), c.rtn) << c.what;
        EXPECT_EQ(link.notes.size() - before, (size_t)c.reqs) << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.text();
        }
    }
    // The ids are the agent's own, counted from 0. The collector's requests 1 and 2 from the pack
    // that announced three became 0 and 1.
    EXPECT_EQ(link.reqs.at(0).mId, 0u);
    EXPECT_EQ(link.reqs.at(1).mId, 1u);
    EXPECT_STREQ(link.reqs.at(0).u.mTestReqInfo.u.mCall.mCalledDialNum, "5551234");

    // The request's data word points at its information, where it lies.
    std::vector<xuc8> pk = PackB().testReq(11).bytes();
    // The buffer is kept here instead of using recv(), which frees its copy before the result
    // could be looked at.
    std::unique_ptr<xuc8[]> b(new xuc8[pk.size()]);
    memcpy(b.get(), pk.data(), pk.size());
    AlDmId d{};
    d.mValue = kDm;
    ASSERT_EQ(alMgRecvMsg(agent, &d, b.get(), (xui32)pk.size()), oaRtnSuccess);
    xuc8* data = nullptr;
    // Offset 40 is the 24-byte message header plus 16 into the body, and 48 is the header plus the
    // 24-byte prefix. Receiving writes this pointer into the caller's buffer, so the buffer must
    // be writable.
    memcpy(&data, b.get() + 16 + 40, 8);
    EXPECT_EQ(data, b.get() + 16 + 48);

    // Registration messages go to the machine, not to the library.
    EXPECT_EQ(recv(PackB().code(oaMsgTypeAlService, oaModIdAlTrc, 1).bytes()), oaRtnSuccess);
    EXPECT_TRUE(log.has("lib(oalLib_Trace): invalid mRegSt(alRegStIdle)"));
}

TEST_F(AlAgent, OddOffsetsRouteCleanly)
{
    altest::LogCapture log(LOG_DEB2); // the message printer runs too
    start();
    ASSERT_EQ(conn(kDm, alConnStConnected), oaRtnSuccess);
    std::vector<xuc8> body(3, 0);
    PackB p;
    p.msg(oaMsgTypeNotify, oaModIdAlTst, body) // 27 bytes: what follows is odd
        .code(oaMsgTypeAlRegister, oaModIdAlTrc, 0)
        .code(oaMsgTypeAlRegister, oaModIdAlTst, 0)
        .testReq(12);
    std::vector<xuc8> pk = p.bytes();
    // new[] returns aligned memory, so starting one byte in puts the pack header and the first
    // message at odd addresses.
    std::unique_ptr<xuc8[]> b(new xuc8[pk.size() + 1]);
    memcpy(b.get() + 1, pk.data(), pk.size());
    AlDmId d{};
    d.mValue = kDm;
    ASSERT_EQ(alMgRecvMsg(agent, &d, b.get() + 1, (xui32)pk.size()), oaRtnSuccess);
    EXPECT_EQ(notes(alNtfyRegSt), 2);
    EXPECT_EQ(notes(alNtfyReqRpt), 1);
}

TEST_F(AlAgent, EndToEnd)
{
    start();
    ASSERT_EQ(conn(kDm, alConnStConnected), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 2u);
    PackB answers;
    // Registration has to be answered before service is granted, as an idle library does not
    // accept a service message. All four messages travel in one pack and are handled in that
    // order.
    answers.code(oaMsgTypeAlRegister, oaModIdAlTrc, 0)
        .code(oaMsgTypeAlRegister, oaModIdAlTst, 0)
        .code(oaMsgTypeAlService, oaModIdAlTrc, 1)
        .code(oaMsgTypeAlService, oaModIdAlTst, 1);
    ASSERT_EQ(recv(answers.bytes()), oaRtnSuccess);
    EXPECT_EQ(notes(alNtfyRegSt), 2);
    EXPECT_EQ(notes(alNtfySvcSt), 2);
    EXPECT_EQ(agent->mLibMnt[oalLib_Test]->mRegMnt->mSvcSt, alSvcStIn);

    ASSERT_EQ(recv(PackB().testReq(0xCAFE).bytes()), oaRtnSuccess);
    ASSERT_EQ(link.reqs.size(), 1u);
    EXPECT_EQ(link.notes.back().lib, oalLib_Test);
    EXPECT_EQ(link.reqs[0].u.mTestReqInfo.mTestChoice, OalTestChoice_Call);

    OalRes res{};
    // The answer carries the id the agent gave out, not 0xCAFE. The library has to find the
    // collector's id from it and put it in the first body word, which is checked at offset 24
    // below.
    res.mId = link.reqs[0].mId;
    res.mIsLast = uTrue;
    res.u.mTestResInfo.mTestChoice = OalTestChoice_Call;
    res.u.mTestResInfo.u.mCall.mCallState = OalCallState_Ringing;
    ASSERT_EQ(alMgReport(agent, oalLib_Test, &res, oalPriLvlMiddle), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 3u);
    const altest::Pack& p = link.packs[2];
    EXPECT_EQ(p.head.mMsgNum, 1u);
    // The counter goes on from the two registration packs.
    EXPECT_EQ(p.head.mSeqId.mFsn, 3u);
    OaMsgHeader h;
    memcpy(&h, p.bytes.data(), 24);
    EXPECT_EQ(h.mType, oaMsgTypeResponse);
    EXPECT_EQ(h.mSrcId.mBlk.mValue, kMe);
    EXPECT_EQ(h.mDstId.mBlk.mValue, kDm);
    EXPECT_EQ(oaMsgGetU32(p.bytes.data(), 24), 0xCAFEu);

    // Routing a received pack allocates nothing.
    link.quiet = true;
    std::vector<xuc8> pk = PackB().testReq(1).code(oaMsgTypeAlService, oaModIdAlTst, 0).bytes();
    std::unique_ptr<xuc8[]> b(new xuc8[pk.size()]);
    AlDmId d{};
    d.mValue = kDm;
    long total = 0;
    for (int i = 0; i < 3; i++) {
        // Copied afresh in each round, because receiving changes the buffer. The first round takes
        // the test library out of service and the later ones repeat that state.
        memcpy(b.get(), pk.data(), pk.size());
        long before = uTestAllocs();
        ASSERT_EQ(alMgRecvMsg(agent, &d, b.get(), (xui32)pk.size()), oaRtnSuccess);
        total += uTestAllocs() - before;
    }
    EXPECT_EQ(total, 0);
}

} // namespace
