// nrcm-sim with a table, and as block NRSH, against this process as the
// I-CSCF (block ZOVE) on the node of NrcmNode.h.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "NrcmNode.h"

using namespace nrcmtest;

namespace {

// The expected addresses, fail codes and texts in the tests below come from the rules in this
// table, so a change there has to be matched here.
const std::string kTable = ZOVE_TEST_DATA_DIR "/data/nrcm.tbl";

// N is deduced from the array, so the text is cut to fit and keeps its NUL, and a plain pointer as
// the target does not compile. The "%s" keeps a percent sign in v from being read as a format.
template <size_t N>
void put(xc8 (&f)[N], const char* v)
{
    snprintf(f, N, "%s", v);
}

// A request as the I-CSCF sends it: zeroed, then the head and the fields
// each kind carries.
CSCF_Tran_RQ request(xui64 call, B_nrcReq kind)
{
    CSCF_Tran_RQ q;
    // The padding and reserved bytes have to be zero as well, since nrcm-sim reports a violation
    // for non-zero ones.
    memset(&q, 0, sizeof(q));
    q.mCallID = call;
    // The low byte of the call id: call 0x0000aa0000000101 gives mSubID 1, and its low 32 bits
    // give the callKey 0x101 below. Values that differ per call make a mixed-up echo visible.
    q.mSubID = (xui32)(call & 0xff);
    q.mSysType = SysType_icscf;
    q.mBcsmDir = BCSM_DIR_terminate;
    q.mNrcReq = kind;
    q.mTrcJob.mask = 0x11;
    q.mTrcJob.callKey = (xui32)call;
    q.mTrcJob.callTime = 0x1234567890ULL;
    // The capability selection stays out of this list because a request of that kind with mIncAddr
    // set counts as a violation; MalformedRequestsPrintViolations relies on that.
    if (kind == NrcReq_i_register_chk_RoamingNetwork || kind == NrcReq_i_invite_chk_ioi ||
        kind == NrcReq_i_routing) {
        put(q.mIncAddr.mDomain, "pcscf.visited.test");
        q.mIncAddr.mPort = 5060;
    }
    // Cases that need another called address overwrite this one; those that don't are sent with
    // +8210555 at home.test.
    if (kind == NrcReq_i_invite_chk_ioi || kind == NrcReq_i_routing) {
        put(q.mCdAddr.mUserInfo, "+8210555");
        put(q.mCdAddr.mDomain, "home.test");
        put(q.mCgAddr.mUserInfo, "alice");
        put(q.mCgAddr.mDomain, "visited.test");
    }
    return q;
}

// The whole record is copied whatever len says; len just sets the length that is sent. That is how
// a request of 3319 bytes is made from a complete one.
bool sendRq(const CSCF_Tran_RQ& q, xi32 len = (xi32)sizeof(CSCF_Tran_RQ))
{
    static Msg msg;
    memcpy(msg.m->mBody, &q, sizeof(q));
    return nrcAppSend(CSCF_rqTran, len, msg.m.get()) == uTrue;
}

// The routing answer to call among those received, or null.
const Answer* answerOf(xui64 call)
{
    // The call id is the first 8 bytes of an answer, and the size is tested before they are
    // compared. The pointer leads into gAnswers, so use it before messaging runs again and may add
    // to that container.
    for (const Answer& a : gAnswers)
        if (a.id == CSCF_rsTran && a.body.size() >= 8 && memcmp(a.body.data(), &call, 8) == 0)
            return &a;
    return nullptr;
}

CSCF_Tran_RS decoded(const Answer& a)
{
    CSCF_Tran_RS s;
    memset(&s, 0, sizeof(s));
    // A body shorter than the record leaves the rest zero instead of being read past its end, and
    // a longer one is cut. Callers that care about the exact length check len themselves.
    memcpy(&s, a.body.data(), std::min(a.body.size(), sizeof(s)));
    return s;
}

// The text has the same form as the ogt field that nrcm-sim prints and as ogt= in its table, so
// all three can be compared as strings. Without a routeTo the address is not looked at.
std::string ogtOf(const CSCF_Tran_RS& s)
{
    if (s.mTodoNrc != TodoNrc_routeTo)
        return "-";
    return std::string(s.mOgtAddr.mDomain) + "," + s.mOgtAddr.mIP + "," + std::to_string(s.mOgtAddr.mPort);
}

// Runs body on a node with NRCM instance 0 started with options.
template <class F>
void onNode(key_t store, const std::vector<std::string>& options, F body)
{
    // An ASSERT that fails in here leaves just this lambda, so body is not run on a node that did
    // not come up. In the same way, a failed ASSERT inside body ends body alone.
    IPC_IN_NODE([&] {
        // The node takes two keys, store and the one after it, so callers must leave room between
        // theirs; the tests here step by 0x10.
        Node n(store, store + 1, 1);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.nrcm(0, options));
        ASSERT_TRUE(n.joinMessaging());
        ASSERT_TRUE(n.until([&] { return n.reachable(0); }));
        ccNrcAppReset();
        body(n);
    });
}

// Sends q and runs messaging until its answer is here; the answer or null.
const Answer* ask(Node& n, const CSCF_Tran_RQ& q)
{
    if (!sendRq(q))
        return nullptr;
    // Whether the wait ran out is not looked at, because the lookup after it gives null in that
    // case. Call ids must not repeat within a test, or an earlier answer would be found at once.
    n.until([&] { return answerOf(q.mCallID) != nullptr; });
    return answerOf(q.mCallID);
}

// One request and what its answer must hold. fill runs on top of what request() has set, and more
// holds checks for fields the other members don't cover; it may be null.
struct Case {
    const char*                         name;
    B_nrcReq                            kind;
    std::function<void(CSCF_Tran_RQ&)> fill;
    B_todoNrc                           todo;
    std::string                         ogt; // "dom,ip,port" of a routeTo, else "-"
    int                                 trust;
    xi32                                fc;
    // The selection step the answer reports. A request with step 0 counts as the first and comes
    // back as 1, while 2 and 3 come back unchanged.
    xui32                               prio;
    std::function<void(const CSCF_Tran_RS&)> more;
};

} // namespace

// Each kind reaches the rule the table holds for it, and the answer carries
// that rule's verdict and fields besides the request's own echoed values.
TEST(NrcmTableTest, KindsAnsweredPerTable)
{
    // The inner lambda captures by value because it runs after this call has returned. An empty
    // dom overwrites the domain that request() put in, which leaves the IP address as the thing to
    // match on.
    const auto inc = [](const char* dom, const char* ip) {
        return [=](CSCF_Tran_RQ& q) {
            put(q.mIncAddr.mDomain, dom);
            put(q.mIncAddr.mIP, ip);
        };
    };
    const auto capa = [](xui32 prio, std::vector<xi32> man) {
        return [=](CSCF_Tran_RQ& q) {
            q.mSCapaPriority = prio;
            // The list must not be longer than mManCapa, which has room for 8; the loop below does
            // not check.
            q.mCapaInfo.mManCapaCnt = (xui32)man.size();
            for (size_t i = 0; i < man.size(); i++)
                q.mCapaInfo.mManCapa[i] = man[i];
        };
    };
    const auto incEchoed = [](int trust) {
        return [=](const CSCF_Tran_RS& s) {
            EXPECT_STREQ(s.mIncAddr.mDomain, "pcscf.visited.test");
            EXPECT_EQ(s.mIncAddr.mPort, 5060);
            EXPECT_EQ(s.mIncAddr.mIsTrust, trust);
        };
    };
    const Case cases[] = {
        {"roam allowed", NrcReq_i_register_chk_RoamingNetwork, [](CSCF_Tran_RQ& q) { put(q.mVisitedNetworkID, "visited.test"); },
         TodoNrc_chkAllowed, "-", 1, 0, 0, incEchoed(1)},
        {"roam denied", NrcReq_i_register_chk_RoamingNetwork, [](CSCF_Tran_RQ& q) { put(q.mVisitedNetworkID, "x.barred.test"); },
         TodoNrc_fail, "-", 0, 17, 0, [](const CSCF_Tran_RS& s) { EXPECT_STREQ(s.mFailStr, "barred"); }},
        {"trust routeto", NrcReq_i_invite_chk_ioi, inc("psi.home.test", ""), TodoNrc_routeTo,
         "as.home.test,127.0.0.1,5090", 1, 0, 0,
         [](const CSCF_Tran_RS& s) {
             // The ogt string covers domain, IP and port, so the IP version and the protocol need
             // checks of their own.
             EXPECT_EQ(s.mOgtAddr.mIPVer, ipVer_v4);
             EXPECT_EQ(s.mOgtAddr.mProto, domProtoType_UDP);
         }},
        {"trust trusted", NrcReq_i_invite_chk_ioi, [](CSCF_Tran_RQ& q) { put(q.mIncAddr.mDomain, "peer.test"); },
         TodoNrc_chkAllowed, "-", 1, 0, 0,
         [](const CSCF_Tran_RS& s) {
             EXPECT_STREQ(s.mIncAddr.mDomain, "peer.test");
             // The OR is zero only if all three flags are, so a trusted peer without edits in its
             // rule gets no address changed.
             EXPECT_EQ(s.mChgFlag | s.mChgToFlag | s.mPAssertedIDChgFlag, 0);
         }},
        {"trust by IP, edits", NrcReq_i_invite_chk_ioi, inc("", "10.9.0.1"), TodoNrc_chkAllowed, "-", 0, 0, 0,
         [](const CSCF_Tran_RS& s) {
             EXPECT_STREQ(s.mIncAddr.mIP, "10.9.0.1");
             // Each changed address has a flag of its own next to it. The request went out with
             // +8210555 as the called user, and the answer brings +8211 for it.
             EXPECT_EQ(s.mChgFlag, uTrue);
             EXPECT_STREQ(s.mChgCdAddr.mUserInfo, "+8211");
             EXPECT_STREQ(s.mChgCdAddr.mDomain, "home.test");
             EXPECT_EQ(s.mChgToFlag, uTrue);
             EXPECT_STREQ(s.mChgToAddr.mUserInfo, "+8212");
             EXPECT_EQ(s.mPAssertedIDChgFlag, uTrue);
             EXPECT_STREQ(s.mPAssertedID.mUserInfo, "+8213");
         }},
        {"capa first selection", NrcReq_i_uaa_capaSelection, capa(0, {2, 1}), TodoNrc_routeTo,
         "scscf1.home.test,127.0.0.1,5061", 0, 0, 1, nullptr},
        {"capa first, capability not offered", NrcReq_i_uaa_capaSelection, capa(0, {5}), TodoNrc_routeTo,
         "scscf3.home.test,127.0.0.1,5063", 0, 0, 1, nullptr},
        {"capa step 2", NrcReq_i_uaa_capaSelection, capa(2, {}), TodoNrc_routeTo, "scscf2.home.test,127.0.0.1,5062",
         0, 0, 2, nullptr},
        {"capa walk exhausted", NrcReq_i_uaa_capaSelection, capa(3, {}), TodoNrc_fail, "-", 0, FC_routing_fail, 3,
         nullptr},
        {"kind 9 by server name", NrcReq_i_routing,
         [](CSCF_Tran_RQ& q) { put(q.mServerName_from_LIR, "scscf1.home.test"); }, TodoNrc_routeTo,
         "scscf1.home.test,127.0.0.1,5061", 0, 0, 0, nullptr},
        {"kind 9 name wins over unavail", NrcReq_i_routing,
         [](CSCF_Tran_RQ& q) {
             put(q.mServerName_from_LIR, "scscf1.home.test");
             // Both inputs are set so that the order of the rules shows: the HSS flag alone leads
             // to scscf2 on port 5062, as the next case has it, but here scscf1 on 5061 must come
             // back.
             q.mUnavailHSS = uTrue;
         },
         TodoNrc_routeTo, "scscf1.home.test,127.0.0.1,5061", 0, 0, 0, nullptr},
        {"kind 9 HSS unavailable", NrcReq_i_routing, [](CSCF_Tran_RQ& q) { q.mUnavailHSS = uTrue; }, TodoNrc_routeTo,
         "scscf2.home.test,127.0.0.1,5062", 0, 0, 0, nullptr},
        {"kind 9 transit", NrcReq_i_routing,
         [](CSCF_Tran_RQ& q) {
             // This replaces the +8210555 at home.test from request(). The case after the next
             // check leaves that address in place, finds no transit rule and fails with code 2.
             put(q.mCdAddr.mUserInfo, "+82101234");
             put(q.mCdAddr.mDomain, "transit.test");
         },
         TodoNrc_routeTo, "ibcf.transit.test,127.0.0.2,5070", 0, 0, 0,
         [](const CSCF_Tran_RS& s) {
             EXPECT_EQ(s.mChgFlag, uTrue);
             EXPECT_STREQ(s.mChgCdAddr.mUserInfo, "8210");
         }},
        {"kind 9 transit unknown", NrcReq_i_routing, [](CSCF_Tran_RQ&) {}, TodoNrc_fail, "-", 0, 2, 0,
         [](const CSCF_Tran_RS& s) { EXPECT_STREQ(s.mFailStr, "no-transit"); }},
        {"kind 10", NrcReq_x_mrf_routing, [](CSCF_Tran_RQ&) {}, TodoNrc_routeTo, "mrf.home.test,::1,5080", 0, 0, 0,
         [](const CSCF_Tran_RS& s) { EXPECT_EQ(s.mOgtAddr.mIPVer, ipVer_v6); }},
    };
    onNode(0x5D430021, {"--table", kTable, "--strict"}, [&](Node& n) {
        // Incremented before use, so the first call is 0x0000aa0000000101. The tests in this file
        // use different upper digits, which tells their calls apart in the output.
        xui64 call = 0x0000aa0000000100ULL;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CSCF_Tran_RQ q = request(++call, c.kind);
            // This has to come after request(), which would otherwise overwrite the fields of the
            // case.
            c.fill(q);
            const Answer* a = ask(n, q);
            ASSERT_NE(a, nullptr);
            // With the length settled, a zero field in the decoded record is a zero that was sent
            // and not a missing tail.
            ASSERT_EQ(a->len, 2176u);
            const CSCF_Tran_RS s = decoded(*a);
            EXPECT_EQ(s.mSubID, q.mSubID);
            EXPECT_EQ(s.mSysType, SysType_icscf);
            EXPECT_EQ(s.mBcsmDir, BCSM_DIR_terminate);
            EXPECT_EQ(s.mNrcRequested, c.kind);
            EXPECT_EQ(memcmp(&s.mTrcJob, &q.mTrcJob, sizeof(q.mTrcJob)), 0);
            EXPECT_EQ(s.mTodoNrc, c.todo);
            EXPECT_EQ(ogtOf(s), c.ogt);
            EXPECT_EQ(s.mIncAddr.mIsTrust, c.trust);
            EXPECT_EQ(s.mFailCode, c.fc);
            EXPECT_EQ(s.mSCapaPriority, c.prio);
            // The cases with nullptr leave this empty, and calling an empty std::function throws.
            if (c.more)
                c.more(s);
            // The stand-in's own line says the same.
            std::string tx = n.capture(0, "TX CSCF_rsTran call=" + hex16(q.mCallID));
            EXPECT_EQ(simproc::field(tx, "todo"), std::to_string(c.todo)) << tx;
            EXPECT_EQ(simproc::field(tx, "ogt"), c.ogt) << tx;
            EXPECT_EQ(simproc::field(tx, "prio"), std::to_string(c.prio)) << tx;
        }
        // Every request above was well formed, and under --strict one report would be enough to
        // turn the exit status into 1.
        EXPECT_EQ(n.mNrcm[0].count("VIOLATION"), 0);
        EXPECT_EQ(n.mNrcm[0].stop(SIGINT), 0) << "--strict without a violation";
    });
}

// A request that breaks its layout is reported, and one of the wrong length
// is not answered; under --strict the stand-in then ends with 1.
TEST(NrcmTableTest, MalformedRequestsPrintViolations)
{
    // spoil breaks one rule of a request that is otherwise valid, and says is a part of the report
    // expected for it.
    struct Bad {
        const char*                         name;
        B_nrcReq                            kind;
        std::function<void(CSCF_Tran_RQ&)> spoil;
        const char*                         says;
    };
    const Bad bad[] = {
        {"kind 6 with an address", NrcReq_i_register_chk_RoamingNetwork,
         [](CSCF_Tran_RQ& q) { put(q.mToAddr.mDomain, "home.test"); }, "kind 6 with mToAddr"},
        {"kind 7 with mIncAddr", NrcReq_i_uaa_capaSelection, [](CSCF_Tran_RQ& q) { q.mIncAddr.mPort = 5060; },
         "kind 7 with mIncAddr"},
        {"text without NUL", NrcReq_i_invite_chk_ioi,
         [](CSCF_Tran_RQ& q) { memset(q.mOrig_IOI, 'x', sizeof(q.mOrig_IOI)); }, "mOrig_IOI without NUL"},
        {"server name without NUL", NrcReq_i_uaa_capaSelection,
         [](CSCF_Tran_RQ& q) { memset(q.mCapaInfo.mServerName[9], 'x', sizeof(CscfName)); },
         "mCapaInfo.mServerName[9] without NUL"},
        {"padding", NrcReq_i_routing, [](CSCF_Tran_RQ& q) { q.mPad0[1] = 1; },
         "padding after mServiceRoutePort has 1 non-zero"},
        {"reserved", NrcReq_x_mrf_routing, [](CSCF_Tran_RQ& q) { q.mReserved[63] = 5; }, "mReserved has 1 non-zero"},
        {"count above its array", NrcReq_i_uaa_capaSelection, [](CSCF_Tran_RQ& q) { q.mCapaInfo.mManCapaCnt = 9; },
         "mCapaInfo.mManCapaCnt=9 above 8"},
        {"a kind this system never sends", NrcReq_s_routing, [](CSCF_Tran_RQ&) {}, "mNrcReq=5 is no kind"},
    };
    onNode(0x5D430031, {"--table", kTable, "--strict"}, [&](Node& n) {
        xui64 call = 0x0000bb0000000100ULL;
        for (const Bad& b : bad) {
            SCOPED_TRACE(b.name);
            // Taken before the request is sent, so that the search and the count below see the
            // output for this case and not reports of earlier ones.
            size_t       from = n.mNrcm[0].mark();
            CSCF_Tran_RQ q = request(++call, b.kind);
            b.spoil(q);
            // Still answered: the stand-in reports, it does not judge.
            ASSERT_NE(ask(n, q), nullptr);
            std::string v = n.mNrcm[0].find("VIOLATION", from);
            EXPECT_NE(v.find(b.says), std::string::npos) << v;
            // One fault gives one report. A second one would mean that request() itself breaks a
            // rule or that a check fires twice.
            EXPECT_EQ(n.mNrcm[0].count("VIOLATION", from), 1);
        }
        // 3319 bytes: reported, not answered. The next request's answer
        // shows the stand-in has handled both.
        CSCF_Tran_RQ shortRq = request(0x0000bb00000001ffULL, NrcReq_x_mrf_routing);
        // One byte short of 3320. The send succeeds because the length is judged by the receiver,
        // not by the sending side.
        ASSERT_TRUE(sendRq(shortRq, 3319));
        CSCF_Tran_RQ next = request(0x0000bb0000000200ULL, NrcReq_x_mrf_routing);
        ASSERT_NE(ask(n, next), nullptr);
        // Without the answer to the later request, a null here could just mean that the short one
        // had not been handled yet.
        EXPECT_EQ(answerOf(shortRq.mCallID), nullptr);
        EXPECT_EQ(n.mNrcm[0].count("VIOLATION CSCF_rqTran len=3319 want=3320"), 1);
        EXPECT_EQ(n.mNrcm[0].count("TX CSCF_rsTran call=" + hex16(shortRq.mCallID)), 0);
        EXPECT_EQ(n.mNrcm[0].stop(SIGINT), 1);
    });
}

// silent, once, reload and stats; after warm-up the answers take no heap
// block, and every answer says how long after its request it left.
TEST(NrcmTableTest, CommandsSteerTheAnswers)
{
    IPC_IN_NODE([&] {
        Node n(0x5D430041, 0x5D430042, 1);
        ASSERT_TRUE(n.ok());
        const std::string table = n.dir() + "/nrcm.tbl";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before nrcm-sim starts and reads it. The rewrites before each reload depend on the same
        // thing.
        std::ofstream(table) << "mrf ogt=mrf1.test,127.0.0.1,5081\n";
        ASSERT_TRUE(n.nrcm(0, {"--table", table}));
        ASSERT_TRUE(n.joinMessaging());
        ASSERT_TRUE(n.until([&] { return n.reachable(0); }));
        ccNrcAppReset();
        Proc& p = n.mNrcm[0];
        xui64 call = 0x0000cc0000000100ULL;
        // Each use takes a new call id and leaves it in call, which is how the id of the last of
        // the 200 requests is known further down.
        const auto mrf = [&]() { return request(++call, NrcReq_x_mrf_routing); };
        // A missing answer becomes "none" and one without a route "-", so a failed comparison
        // shows which of the two happened.
        const auto ogt = [&](const Answer* a) { return a == nullptr ? std::string("none") : ogtOf(decoded(*a)); };

        p.send("silent on");
        // The command and the requests travel by different ways, so the test waits for the
        // confirmation before it sends a request that depends on it.
        ASSERT_TRUE(p.waitFor("silent on", 10000));
        CSCF_Tran_RQ q = mrf();
        ASSERT_TRUE(sendRq(q));
        // Silence must last until the request has been handled; switched off too early, it might
        // still be answered.
        ASSERT_TRUE(n.until([&] { return p.count("SILENT CSCF_rqTran call=" + hex16(q.mCallID)) > 0; }));
        p.send("silent off");
        ASSERT_TRUE(p.waitFor("silent off", 10000));
        EXPECT_EQ(ogt(ask(n, mrf())), "mrf1.test,127.0.0.1,5081");
        // Checked after a later request has had its answer, so this one was really dropped and is
        // not just late.
        EXPECT_EQ(answerOf(q.mCallID), nullptr);

        // once: the next request that the rule takes, then the table again.
        p.send("once fail mrf fc=44");
        ASSERT_TRUE(p.waitFor("once ok", 10000));
        const Answer* a = ask(n, mrf());
        ASSERT_NE(a, nullptr);
        // The pointer from ask is used up here, before the next ask runs messaging and may change
        // gAnswers.
        EXPECT_EQ(decoded(*a).mTodoNrc, TodoNrc_fail);
        EXPECT_EQ(decoded(*a).mFailCode, 44);
        EXPECT_EQ(ogt(ask(n, mrf())), "mrf1.test,127.0.0.1,5081");
        p.send("once bogus");
        ASSERT_TRUE(p.waitFor("fail: once", 10000));

        // reload: a bad table keeps the rules in force, a good one replaces them.
        std::ofstream(table) << "mrf ogt=nowhere\n";
        p.send("reload");
        ASSERT_TRUE(p.waitFor("fail: table", 10000));
        // The file on disk is already broken at this point, so the old address can only come from
        // the rules held in memory.
        EXPECT_EQ(ogt(ask(n, mrf())), "mrf1.test,127.0.0.1,5081");
        std::ofstream(table) << "# moved\nmrf ogt=mrf2.test,127.0.0.1,5082\n";
        p.send("reload");
        // The file has two lines, but the comment is not counted as a rule.
        ASSERT_TRUE(p.waitFor("reload ok rules=1", 10000));
        EXPECT_EQ(ogt(ask(n, mrf())), "mrf2.test,127.0.0.1,5082");

        // No heap block per answer once the first ones have run.
        p.send("stats");
        // Five answers have gone out by now, which is the warm-up; the allocation count read here
        // is the base for the comparison below.
        ASSERT_TRUE(n.until([&] { return p.count("STATS ") == 1; }));
        const std::string before = p.find("STATS ");
        for (int i = 0; i < 200; i++)
            ASSERT_TRUE(sendRq(mrf()));
        const xui64 last = call;
        // The 200 requests are sent without waiting in between, and the answer to the last one
        // ends the wait.
        ASSERT_TRUE(n.until([&] { return answerOf(last) != nullptr; })) << gAnswers.size();
        const size_t from = p.mark();
        p.send("stats");
        ASSERT_TRUE(n.until([&] { return p.count("STATS ", from) == 1; }));
        const std::string after = p.find("STATS ", from);
        EXPECT_EQ(simproc::field(after, "allocs"), simproc::field(before, "allocs")) << before << "\n" << after;
        // The pairs are received/sent. Requests: one silenced, then five through ask up to the
        // second reload, then 200, which makes 206. The silenced one got no answer, so 205 were
        // sent.
        EXPECT_NE(after.find(" CSCF_rqTran=206/0 CSCF_rsTran=0/205 violations=0"), std::string::npos) << after;
        std::string tx = p.find("TX CSCF_rsTran call=" + hex16(last));
        EXPECT_NE(simproc::field(tx, "lat"), "") << tx;
    });
}

namespace {

// As the I-CSCF's OPTIONS service sends to NRSH: the active side of its
// cluster.
template <class D>
bool toNrsh(xui32 id, const D& d)
{
    // Being a static in a template, there is one buffer per record type, overwritten by the next
    // send of that type. The record must fit into mBody, and its size into 16 bits.
    static Msg msg;
    memcpy(msg.m->mBody, &d, sizeof(d));
    xi32 rdm = -1;
    return ipcAppSend2VC(id, (xui16)sizeof(d), kNrshCluster, kNrsh, 0, IpcAddrChoice_VirClustAct, &rdm, msg.m.get(),
                         0) == uTrue;
}

CSCF_TcpDomSts_RQ domRq(xui64 tr, B_chgDomStsType sts)
{
    CSCF_TcpDomSts_RQ q;
    // Zeroing covers the padding and also leaves mSysIpcAddr at 0, since the tests that use this
    // record don't look at what it carries there.
    memset(&q, 0, sizeof(q));
    q.mTR_IDX = tr;
    q.mIPVer = ipVer_v4;
    put(q.mIP, "127.0.0.9");
    q.mPort = 5099;
    q.mSts = sts;
    return q;
}

// Besides answers, gAnswers holds the requests NRSH sends here, and a request and its answer share
// the same transaction number in their first 8 bytes. The message id is therefore part of the
// match.
const Answer* received(xui32 id, xui64 tr)
{
    for (const Answer& a : gAnswers)
        if (a.id == id && a.body.size() >= 8 && memcmp(a.body.data(), &tr, 8) == 0)
            return &a;
    return nullptr;
}

} // namespace

// NRSH: domsts sends the 88-byte request to ZOVE and prints the outcome
// coming back; each request of ZOVE is answered as "answer" says.
TEST(NrcmTableTest, NrshAsksAndAnswersDomainStatus)
{
    IPC_IN_NODE([&] {
        // No NRCM instance is started and nothing goes through nrcAppSend here, so this test has
        // no ccNrcAppReset.
        Node n(0x5D430051, 0x5D430052, 1);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.nrsh());
        ASSERT_TRUE(n.joinMessaging());
        ASSERT_TRUE(n.until([&] { return n.nrshReachable(); }));
        Proc& p = n.mNrsh;

        p.send("domsts 7 127.0.0.1 5075 DOMBLK");
        ASSERT_TRUE(n.until([] { return received(CSCF_rqDomSts, 7) != nullptr; }));
        const Answer* a = received(CSCF_rqDomSts, 7);
        ASSERT_EQ(a->len, 88u);
        CSCF_TcpDomSts_RQ q;
        memcpy(&q, a->body.data(), sizeof(q));
        EXPECT_EQ(q.mTR_IDX, 7u);
        EXPECT_EQ(q.mSts, chgDomStsType_DOMBLK);
        EXPECT_STREQ(q.mIP, "127.0.0.1");
        EXPECT_EQ(q.mPort, 5075);
        EXPECT_EQ(q.mIPVer, ipVer_v4);
        // The low 24 bits of the message's source are compared with the address inside the record,
        // so the two must name the same sender.
        EXPECT_EQ(q.mSysIpcAddr.mGetID(), a->src & 0xffffff) << "its own physical address";
        EXPECT_EQ((a->src >> 8) & 0xff, kNrsh);

        // The I-CSCF's report of the OPTIONS outcome.
        CSCF_TcpDomSts_RS r;
        memset(&r, 0, sizeof(r));
        r.mTR_IDX = 7;
        r.mIPVer = ipVer_v4;
        put(r.mIP, "127.0.0.1");
        r.mPort = 5075;
        r.mSts = chgDomStsType_DOMBLK;
        r.mResult = uTrue;
        r.mSysIpcAddr.value = n.mEnt->mMyPhID.value;
        ASSERT_TRUE(toNrsh(CSCF_rsDomSts, r));
        // The blank after the 7 keeps a transaction such as 70 from matching.
        ASSERT_TRUE(p.waitFor("RX CSCF_rsDomSts tr=7 ", 20000));
        std::string l = p.find("RX CSCF_rsDomSts tr=7 ");
        EXPECT_EQ(simproc::field(l, "result"), "1") << l;
        EXPECT_EQ(simproc::field(l, "stsname"), "chgDomStsType_DOMBLK") << l;

        // Reports of the I-CSCF, answered as told.
        struct Mode {
            const char* answer;
            int         result; // -1: no answer
        };
        xui64 tr = 100;
        // Transactions 101, 102 and 103 in this order. The silent one stands in the middle so that
        // a later answered request follows it, which gives the check for 102 after the loop its
        // weight.
        for (const Mode m : {Mode{"no", 0}, Mode{"silent", -1}, Mode{"yes", 1}}) {
            SCOPED_TRACE(m.answer);
            p.send(std::string("answer ") + m.answer);
            ASSERT_TRUE(p.waitFor(std::string("answer ") + m.answer, 20000));
            const CSCF_TcpDomSts_RQ rq = domRq(++tr, chgDomStsType_DOMUBLK);
            ASSERT_TRUE(toNrsh(CSCF_rqDomSts, rq));
            // For silence the test waits for the line NRSH prints, as there is no message to wait
            // for.
            if (m.result < 0) {
                ASSERT_TRUE(n.until([&] { return p.count("SILENT CSCF_rqDomSts tr=" + std::to_string(tr)) > 0; }));
                continue;
            }
            ASSERT_TRUE(n.until([&] { return received(CSCF_rsDomSts, tr) != nullptr; }));
            const Answer* b = received(CSCF_rsDomSts, tr);
            ASSERT_EQ(b->len, 96u);
            CSCF_TcpDomSts_RS s;
            memcpy(&s, b->body.data(), sizeof(s));
            EXPECT_EQ(s.mResult, m.result);
            EXPECT_EQ(s.mSts, chgDomStsType_DOMUBLK);
            EXPECT_STREQ(s.mIP, "127.0.0.9");
            EXPECT_EQ(s.mPort, 5099);
            EXPECT_EQ(s.mIPVer, ipVer_v4);
            EXPECT_EQ(s.mSysIpcAddr.mGetID(), b->src & 0xffffff);
            // All six padding bytes must be zero; the OR is non-zero as soon as one of them is
            // not.
            EXPECT_EQ(s.mPad0[0] | s.mPad0[1] | s.mPad1[0] | s.mPad1[1] | s.mPad1[2] | s.mPad1[3], 0);
        }
        EXPECT_EQ(received(CSCF_rsDomSts, 102), nullptr) << "silent";
        EXPECT_EQ(p.count("VIOLATION"), 0);
    });
}

#ifdef NRCM_PYTHON
namespace {

// The record in hex decoded by the independent layout description:
// "field" -> "value".
std::map<std::string, std::string> pyDecode(const std::string& dir, const char* rec, const std::string& hexLine)
{
    const std::string hex = simproc::field(hexLine, "data");
    std::string       bytes;
    // Two digits make one byte, so "0a" gives 10. A single digit left over at the end is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    const std::string file = dir + "/" + rec + ".bin";
    // Binary mode keeps the bytes as they are, and the temporary is closed with this statement,
    // before python opens the file. A later record of the same kind overwrites it.
    std::ofstream(file, std::ios::binary) << bytes;
    Proc py;
    std::map<std::string, std::string> out;
    if (!py.start({NRCM_PYTHON, NRCM_LAYOUT_PY, "decode", rec, file})) {
        ADD_FAILURE() << "python not started";
        return out;
    }
    EXPECT_EQ(py.wait(60000), 0);
    for (const std::string& l : py.lines) {
        // The split is at the first equals sign, so a value may contain more of them; lines
        // without one are skipped.
        size_t eq = l.find('=');
        if (eq != std::string::npos)
            out[l.substr(0, eq)] = l.substr(eq + 1);
    }
    // Callers read the map with [], which gives an empty string for a missing field. An empty map
    // could then agree with an empty printed field, so it is reported here.
    EXPECT_FALSE(out.empty()) << rec;
    return out;
}

// The printed lines give ids and addresses in hex and the layout description gives decimals, so
// "0x10" becomes "16" before the two are compared. strtoull accepts the text with or without 0x.
std::string dec(const std::string& hexField)
{
    return std::to_string(strtoull(hexField.c_str(), nullptr, 16));
}

} // namespace

// --dump-hex: every body sent and received, decoded by the layout
// description, says what the stand-in printed for it; the answers have
// their exact lengths.
TEST(NrcmTableTest, DumpsDecodeAsPrinted)
{
    IPC_IN_NODE([&] {
        Node n(0x5D430061, 0x5D430062, 1);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.nrcm(0, {"--table", kTable, "--dump-hex"}));
        ASSERT_TRUE(n.nrsh({"--dump-hex"}));
        ASSERT_TRUE(n.joinMessaging());
        ASSERT_TRUE(n.until([&] { return n.reachable(0) && n.nrshReachable(); }));
        ccNrcAppReset();
        Proc& p = n.mNrcm[0];

        xui64 call = 0x0000dd0000000100ULL;
        for (B_nrcReq kind : {NrcReq_i_register_chk_RoamingNetwork, NrcReq_i_uaa_capaSelection,
                              NrcReq_i_invite_chk_ioi, NrcReq_i_routing, NrcReq_x_mrf_routing}) {
            SCOPED_TRACE(kind);
            const size_t from = p.mark();
            CSCF_Tran_RQ q = request(++call, kind);
            put(q.mVisitedNetworkID, "visited.test");
            // Step 2, the flags and the names set here give the printed fields values other than
            // zero, so the comparison below has something to tell apart.
            if (kind == NrcReq_i_uaa_capaSelection)
                q.mSCapaPriority = 2;
            if (kind == NrcReq_i_invite_chk_ioi)
                put(q.mIncAddr.mDomain, "psi.home.test");
            if (kind == NrcReq_i_routing) {
                put(q.mServerName_from_LIR, "scscf1.home.test");
                q.mUnavailHSS = uTrue;
            }
            ASSERT_NE(ask(n, q), nullptr);
            // The answer can arrive here before the line about it has been read from the process,
            // so the line is waited for as well.
            ASSERT_TRUE(p.waitFor("TX CSCF_rsTran call=" + hex16(q.mCallID), 20000, from));
            const std::string rx = p.find("RX CSCF_rqTran", from), tx = p.find("TX CSCF_rsTran", from);
            const std::string hexRx = p.find("HEX rx id=0x01950e2e", from), hexTx = p.find("HEX tx id=0x02950e2e", from);
            EXPECT_EQ(simproc::field(hexTx, "len"), "2176");
            auto r = pyDecode(n.dir(), "CSCF_Tran_RQ", hexRx);
            EXPECT_EQ(r["mCallID"], dec(simproc::field(rx, "call"))) << rx;
            EXPECT_EQ(r["mNrcReq"], simproc::field(rx, "kind")) << rx;
            EXPECT_EQ(r["mSCapaPriority"], simproc::field(rx, "prio")) << rx;
            EXPECT_EQ(r["mUnavailHSS"], simproc::field(rx, "unavail")) << rx;
            // The printed line just tells whether a server name was there, while the decoded
            // record has the name itself, so it is reduced to 0 or 1.
            EXPECT_EQ(r["mServerName_from_LIR"].empty() ? "0" : "1", simproc::field(rx, "server")) << rx;
            auto s = pyDecode(n.dir(), "CSCF_Tran_RS", hexTx);
            EXPECT_EQ(s["mCallID"], dec(simproc::field(tx, "call"))) << tx;
            EXPECT_EQ(s["mNrcRequested"], simproc::field(tx, "kind")) << tx;
            EXPECT_EQ(s["mTodoNrc"], simproc::field(tx, "todo")) << tx;
            EXPECT_EQ(s["mSCapaPriority"], simproc::field(tx, "prio")) << tx;
            EXPECT_EQ(s["mFailCode"], simproc::field(tx, "fc")) << tx;
            EXPECT_EQ(s["mIncAddr.mIsTrust"], simproc::field(tx, "trust")) << tx;
            const std::string ogt = s["mTodoNrc"] == "1" ? s["mOgtAddr.mDomain"] + "," + s["mOgtAddr.mIP"] + "," +
                                                               s["mOgtAddr.mPort"]
                                                         : "-";
            EXPECT_EQ(ogt, simproc::field(tx, "ogt")) << tx;
        }

        // NRSH, both ways.
        Proc& h = n.mNrsh;
        h.send("domsts 9 127.0.0.1 5075 DOMBLK");
        ASSERT_TRUE(n.until([] { return received(CSCF_rqDomSts, 9) != nullptr; }));
        CSCF_TcpDomSts_RS r;
        memset(&r, 0, sizeof(r));
        r.mTR_IDX = 9;
        r.mIPVer = ipVer_v4;
        put(r.mIP, "127.0.0.1");
        r.mPort = 5075;
        r.mSts = chgDomStsType_DOMBLK;
        r.mResult = uTrue;
        r.mSysIpcAddr.value = n.mEnt->mMyPhID.value;
        ASSERT_TRUE(toNrsh(CSCF_rsDomSts, r));
        // No answer command has been given, so this also depends on NRSH answering by default.
        ASSERT_TRUE(toNrsh(CSCF_rqDomSts, domRq(10, chgDomStsType_DOMUBLK)));
        ASSERT_TRUE(n.until([] { return received(CSCF_rsDomSts, 10) != nullptr; }));
        ASSERT_TRUE(h.waitFor("RX CSCF_rsDomSts tr=9 ", 20000));
        struct Dump {
            const char* hex;
            const char* line;
            const char* rec;
            const char* len;
        };
        // The directions are those of NRSH: it sends request 9 and receives the outcome, then
        // receives request 10 and sends its answer. Each of the four lines comes up once in this
        // test, so searching from the start of the output finds the right one.
        for (const Dump d : {Dump{"HEX tx id=0x01950e32", "TX CSCF_rqDomSts", "CSCF_TcpDomSts_RQ", "88"},
                             Dump{"HEX rx id=0x02950e32", "RX CSCF_rsDomSts", "CSCF_TcpDomSts_RS", "96"},
                             Dump{"HEX rx id=0x01950e32", "RX CSCF_rqDomSts", "CSCF_TcpDomSts_RQ", "88"},
                             Dump{"HEX tx id=0x02950e32", "TX CSCF_rsDomSts", "CSCF_TcpDomSts_RS", "96"}}) {
            SCOPED_TRACE(d.line);
            const std::string hl = h.find(d.hex), l = h.find(d.line);
            EXPECT_EQ(simproc::field(hl, "len"), d.len);
            auto f = pyDecode(n.dir(), d.rec, hl);
            EXPECT_EQ(f["mTR_IDX"], simproc::field(l, "tr")) << l;
            EXPECT_EQ(f["mIP"], simproc::field(l, "ip")) << l;
            EXPECT_EQ(f["mPort"], simproc::field(l, "port")) << l;
            EXPECT_EQ(f["mIPVer"], simproc::field(l, "ipver")) << l;
            EXPECT_EQ(f["mSts"], simproc::field(l, "sts")) << l;
            EXPECT_EQ(f["mSysIpcAddr"], dec(simproc::field(l, "sys"))) << l;
            // The request record has no result field. Asking with count avoids [], which would add
            // an empty entry to the map.
            if (f.count("mResult") != 0) {
                EXPECT_EQ(f["mResult"], simproc::field(l, "result")) << l;
            }
        }
        EXPECT_EQ(p.count("VIOLATION") + h.count("VIOLATION"), 0);
    });
}
#endif
