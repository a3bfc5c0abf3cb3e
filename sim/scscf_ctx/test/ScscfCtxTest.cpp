// scscf-ctx as the creator of the S-CSCF context segment beside the
// replication daemon stand-in and as the S-CSCF's reader; the open of the
// contexts in this process while the SIP segments come one by one. A node
// of the test's own: store and HA view with the S-CSCF's clusters here.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bcm/BcmScscfCTX.h"
#include "CscfSegTestUtil.h"
#include "CscfTestUtil.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "GssTestUtil.h"
#include "SimProc.h"
#include "UTestSupport.h"

namespace {

using simproc::Proc;

// Upper bound in milliseconds for each wait on a child process. The daemon polls further down give
// up after about the same time, 2000 rounds of 10 ms.
constexpr int   kWaitMs = 20000;
// The keys must differ from each other, as the store, the HA view and four context segments exist
// side by side during a test. The last four also go into the store text, which is how the test and
// the programs come to use the same segments.
constexpr key_t kStoreKey = 0x5E7D0C01;
constexpr key_t kHaKey = 0x5E7D0C02;
constexpr key_t kCtxKey = 0x5E7D0101;
constexpr key_t kRegKey = 0x5E7D0102;
constexpr key_t kSubsKey = 0x5E7D0103;
constexpr key_t kDlgKey = 0x5E7D0104;

// Counts occurrences that do not overlap, since the search resumes behind each match: "aa" is
// found twice in "aaaa". The piece must not be empty, because its length is what moves the search
// on.
int count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + piece.size()))
        n++;
    return n;
}

// Lower case with the 0x prefix and no padding, so kCtxKey becomes "0x5e7d0101". The longest
// result, 16 digits, fits the buffer easily.
std::string hex(unsigned long v)
{
    char b[32];
    snprintf(b, sizeof(b), "0x%lx", v);
    return b;
}

// "SBCM": 10 subscribers, 1 call a second held 2 s, two instances.
std::string storeText(int riduPort)
{
    // Block id 31 has to agree with the id that Node gives to the HA view. The port is written in
    // decimal and the keys in hex.
    return "block id=31 name=SBCM maxinst=2 hosts=1\n"
           "param name=CSCF_BINDING_NUM value=\"10\"\n"
           "param name=CSCF_CALL_CPS value=\"1\"\n"
           "param name=CSCF_CALL_AHT value=\"2\"\n"
           "param name=RIDU_PORT value=\"" +
           std::to_string(riduPort) +
           "\"\n"
           "linkset id=3 name=LS_IPC host=1 type=6 mode=V4 ip=127.0.0.1 mask=255.0.0.0 links=lo\n"
           "shmkey name=CSCF_SBCM_CONTEXT_SHMKEY key=" +
           hex((unsigned long)kCtxKey) + "\nshmkey name=CSCF_FS_BIND_SHMKEY key=" + hex((unsigned long)kRegKey) +
           "\nshmkey name=CSCF_FS_SUBS_SHMKEY key=" + hex((unsigned long)kSubsKey) +
           "\nshmkey name=CSCF_FS_DIALOG_SHMKEY key=" + hex((unsigned long)kDlgKey) + "\n";
}

// Members are built in the order of their declaration, the store before the HA view, and are
// destroyed in reverse. Tests that run no daemon pass port 1, which merely fills the parameter.
struct Node {
    Node(const std::vector<unsigned>& clusters, int riduPort)
        : store(kStoreKey, kHaKey, storeText(riduPort)), ha(kHaKey, cctest::haOneBlock("SBCM", 31, clusters))
    {
    }
    // The constructors report no failure themselves, so a test asserts this before it starts a
    // process that depends on the node.
    bool           ok() { return store.ok() && ha.ok(); }
    cctest::Store  store;
    cctest::HaView ha;
};

class ScscfCtx : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, when the creators may not have been told to quit. Without
    // the removal the next test could meet a segment of this one under the same key.
    void TearDown() override
    {
        for (key_t k : {kCtxKey, kRegKey, kSubsKey, kDlgKey})
            utShmRemove(k);
    }
    // True means that the process was started, not that its segments are open; the caller waits
    // for "ready" itself. The test's own arguments follow the log option.
    bool start(Proc& p, std::vector<std::string> args, const std::string& log, const char* prog = SCSCF_CTX_PATH)
    {
        std::vector<std::string> a = {prog, "--log", mDir.file(log)};
        a.insert(a.end(), args.begin(), args.end());
        return p.start(a);
    }
    // The SIP segments of the S-CSCF's capacity, made by sip-ctx-seg.
    bool startSip(Proc& p, std::vector<std::string> which, const std::string& log)
    {
        // The wait is skipped when the start fails. sip-ctx-seg prints "ready" after the last
        // segment asked for is open, so a true result means that they can be attached.
        std::vector<std::string> a = {"--capa", "scscf"};
        a.insert(a.end(), which.begin(), which.end());
        return start(p, a, log, SIP_CTX_SEG_PATH) && p.waitLine("ready", kWaitMs);
    }
    std::string logOf(const std::string& log)
    {
        std::string out;
        // The quotes keep the path one word for the shell. The status of the command is not looked
        // at, so an unreadable log shows up in the checks on its text.
        utRunCmd("cat '" + mDir.file(log) + "'", &out);
        return out;
    }
    UTestDir mDir{"scscfctx"};
};

} // namespace

// The creator registers its three tables with the replication client, each
// under the segment's key and data size at its offset, and reports the rows
// it writes; a reader attaches every part of the three tables; the rows
// either writes, a third process finds.
TEST_F(ScscfCtx, CreatorReplicatesAndReadersAttach)
{
    cctest::Log    log; // this process's lines
    // A port found at run time keeps parallel runs apart. Zero means that none was found, and the
    // test stops there.
    const uint16_t port = simproc::freePorts(1);
    ASSERT_NE(port, 0);
    // The node comes before the daemon and the creator because both the port and the segment keys
    // are published through its store.
    Node node({10, 11}, port);
    ASSERT_TRUE(node.ok());
    gsst::Ridu ridu;
    // The daemon has to listen before a creator with --gss starts, as the table registrations
    // expected below are sent during that start.
    ASSERT_TRUE(ridu.waitFor("LISTEN")) << ridu.all();

    Proc creator;
    // The ids go to the tables in the order registrations, calls, subscriptions: the changes
    // expected below carry 5 for put-reg, 6 for put-call and 7 for put-subs.
    ASSERT_TRUE(start(creator, {"--create", "--tbl-ids", "5,6,7", "--gss"}, "creator.log"));
    ASSERT_TRUE(creator.waitLine("ready", kWaitMs)) << logOf("creator.log");
    // 6 registrations and subscriptions, 2 calls a cluster.
    const xsize_t reg = BcmSRegCtxMgr::mGetRequiredSize(2, 6);
    const xsize_t call = BcmSCallCtxMgr::mGetRequiredSize(2, 2);
    // The third argument is an integer division: 6 / 4 gives 1.
    const xsize_t subs = BcmSSubsCtxMgr::mGetRequiredSize(2, 128, 6 / 4, 4);
    // The three records share key and total size and differ in the offset alone: 0 for
    // registrations, reg for calls, reg + call for subscriptions. The casts give the list one
    // element type.
    for (xsize_t off : {(xsize_t)0, reg, reg + call}) {
        char rec[96];
        // With two numbers of 20 digits the text has 77 characters, so it fits the buffer without
        // being cut; a cut record could match the wrong line.
        snprintf(rec, sizeof(rec), "shmKey(0x%08x) size(%lu) tblOffset(%lu)", (unsigned)kCtxKey,
                 (unsigned long)(reg + call + subs), (unsigned long)off);
        // This is satisfied by the first registration of whichever table, so the loop below goes
        // on looking for the record with this offset.
        EXPECT_TRUE(ridu.waitFor("MSG TBL_INFO")) << ridu.all();
        bool seen = false;
        // Reads the daemon's lines again every 10 ms for up to 20 s, since the registrations
        // arrive one by one. A missing record does not end the test, so the other offsets are
        // still checked.
        for (int i = 0; i < 2000 && !seen; i++) {
            for (const std::string& l : ridu.with("MSG TBL_INFO"))
                seen = seen || l.find(rec) != std::string::npos;
            if (!seen)
                usleep(10000);
        }
        EXPECT_TRUE(seen) << rec << "\n" << ridu.all();
    }
    const std::string clog = logOf("creator.log");
    // glibc prints a null pointer as "(nil)" and others with 0x. Three addresses and no "(nil)"
    // mean that each of the three tables was given a notify function.
    EXPECT_EQ(count(clog, "notifyFn(0x"), 3) << clog;
    EXPECT_EQ(count(clog, "notifyFn((nil))"), 0);

    // The SIP segments must exist before the reader starts, because an open stops at the first one
    // that is missing.
    Proc sip;
    ASSERT_TRUE(startSip(sip, {"--reg", "--subs", "--dlg"}, "sip.log")) << logOf("sip.log");
    Proc reader;
    ASSERT_TRUE(start(reader, {"--open"}, "reader.log"));
    ASSERT_TRUE(reader.waitLine("ready", kWaitMs)) << logOf("reader.log");
    const std::string rlog = logOf("reader.log");
    // Each manager lists its clusters, every row whole: a start-up listing.
    for (const char* fn : {"mInitRegMgr", "mInitCallMgr", "mInitSubsMgr"}) {
        // The positions follow the order of the clusters given to Node: 10 is the 0th and 11 the
        // 1th.
        EXPECT_NE(rlog.find(std::string("<") + fn + "> : 0th ClustID[10]"), std::string::npos) << fn;
        EXPECT_NE(rlog.find(std::string("<") + fn + "> : 1th ClustID[11]"), std::string::npos) << fn;
    }
    EXPECT_EQ(count(rlog, "notifyFn((nil))"), 3) << "a reader replicates nothing";

    // Rows of the creator go to the daemon as their slot, id - 1.
    struct Put {
        // The process that writes the row. Creator and reader both write, but just the creator has
        // a replication client.
        Proc*       by;
        // The change text is what the daemon must report. It is empty for the reader's row, which
        // is not replicated, and for put-subs, whose slot is known only from its answer. For
        // put-reg, uid 3 becomes index(2).
        std::string cmd, answer, change;
    } puts[] = {
        {&creator, "put-reg 10 3 sip:alice@example.org 0x0a00000000000003", "put-reg ok clust=10 uid=3",
         "tblId(5) clustId(10) genShmOp_Set index(2)"},
        {&creator, "put-call 11 2 sip:alice@example.org sip:bob@example.org v=0", "put-call ok clust=11 uid=2",
         "tblId(6) clustId(11) genShmOp_Set index(1)"},
        {&creator, "put-subs 10 sip:alice@example.org 0x0a00000000000001", "put-subs ok clust=10 idx=", ""},
        {&reader, "put-reg 11 1 sip:bob@example.org", "put-reg ok clust=11 uid=1", ""},
    };
    for (const Put& p : puts) {
        SCOPED_TRACE(p.cmd);
        std::string line;
        p.by->send(p.cmd);
        ASSERT_TRUE(p.by->waitLine("put-", kWaitMs, &line));
        // Searching backwards from position 0 tests for a prefix. The expected answer of put-subs
        // ends at "idx=", so the row number may be anything.
        EXPECT_EQ(line.rfind(p.answer, 0), 0u) << line;
        std::string change = p.change;
        // The idx of the answer is used as the slot unchanged, while the uid of the other two
        // commands is one higher than their slot.
        if (p.cmd.rfind("put-subs", 0) == 0)
            change = "tblId(7) clustId(10) genShmOp_Set index(" + simproc::field(line, "idx") + ")";
        if (!change.empty()) {
            // The answer comes from the creator and the change from the daemon, two separate
            // processes, so the change may show up after the answer.
            bool seen = false;
            for (int i = 0; i < 2000 && !seen; i++) {
                for (const std::string& l : ridu.with("MSG CHG_INFO"))
                    seen = seen || l.find(change) != std::string::npos;
                if (!seen)
                    usleep(10000);
            }
            EXPECT_TRUE(seen) << change << "\n" << ridu.all();
        }
    }

    cctest::Sleeps sleeps;
    // This process is the third one: it builds the manager directly and finds the segment through
    // the same store. The constructor cannot return a failure, hence the check of mIsValid.
    auto           m = std::make_unique<BcmScscfCtxMgr>();
    ASSERT_TRUE(m->mIsValid);
    BcmSRegCTX*  r = nullptr;
    BcmSCallCTX* c = nullptr;
    BcmSSubsCTX* s = nullptr;
    ASSERT_TRUE(m->mRegMgr->mFind(10, 3, &r)) << errorData.string;
    EXPECT_STREQ(r->mPUID, "sip:alice@example.org");
    EXPECT_EQ(r->mBindId, 0x0a00000000000003ul);
    // This row was written by the reader, so finding it here shows that an attached process writes
    // into the shared segment and not into a copy.
    ASSERT_TRUE(m->mRegMgr->mFind(11, 1, &r)) << errorData.string;
    EXPECT_STREQ(r->mPUID, "sip:bob@example.org");
    ASSERT_TRUE(m->mCallMgr->mFind(11, 2, &c)) << errorData.string;
    EXPECT_STREQ(c->mCallingURI, "sip:alice@example.org");
    EXPECT_STREQ(c->mCalledURI, "sip:bob@example.org");
    EXPECT_STREQ(c->mLocalSDP, "v=0");
    // An array rather than a pointer, so that sizeof counts the characters: 22 with the
    // terminator, 21 passed as the key length.
    const char key[] = "sip:alice@example.org";
    ASSERT_TRUE(m->mSubsMgr->mLookup(10, key, sizeof(key) - 1, &s)) << errorData.string;
    EXPECT_EQ(s->mSubsCnt, 1u);
    EXPECT_EQ(s->mSubs[0].mSubsId, 0x0a00000000000001ul);
    // Ends this process's manager while the creator still holds the segment, before the removal is
    // checked below.
    m.reset();

    // The processes that use the segments end before the creator that owns the context segment.
    for (Proc* p : {&reader, &sip, &creator}) {
        p->send("quit");
        EXPECT_EQ(p->wait(kWaitMs), 0);
    }
    // The piece matches the tail of all three init functions' names. Exactly three in the finished
    // log means that each manager listed cluster 11 once in the reader's whole life.
    EXPECT_EQ(count(logOf("reader.log"), "Mgr> : 1th ClustID[11]"), 3) << logOf("reader.log");
    EXPECT_EQ(utShmSize(kCtxKey), 0u) << "the creator removes its segment";
    // Looked at last, so that it covers the registrations, the changes and the shutdown.
    EXPECT_FALSE(ridu.has("VIOLATION")) << ridu.all();
}

namespace {

// What the open leaves in this process, dropped at the end of the test.
void dropOpened()
{
    // Deleting a null pointer does nothing, so this also works when some of the segments were not
    // opened.
    delete BcmScscfCtxMgr::sInstance;
    delete g_RegShmMgr;
    delete g_SubsShmMgr;
    delete g_DlgShmMgr;
    // The pointers are globals and outlive the test. Null stands for "not open", so a stale
    // address would look like an open segment.
    BcmScscfCtxMgr::sInstance = nullptr;
    g_RegShmMgr = nullptr;
    g_SubsShmMgr = nullptr;
    g_DlgShmMgr = nullptr;
}

} // namespace

// The open attaches what is there and stops at the first SIP segment that
// is not; a later open tries only what failed and is done once all four
// are open.
TEST_F(ScscfCtx, OpenRetriesTheSegmentsThatFailed)
{
    Node node({10}, 1);
    ASSERT_TRUE(node.ok());
    Proc creator;
    ASSERT_TRUE(start(creator, {"--create"}, "creator.log"));
    ASSERT_TRUE(creator.waitLine("ready", kWaitMs)) << logOf("creator.log");

    cctest::Sleeps sleeps;
    cctest::Log    log;
    // Declared outside the steps because the lambdas start them by reference and they must keep
    // their segments alive for the steps that follow.
    Proc           regSubs, dlg;
    // The steps build on one another. The first has no SIP segment, the second finds two and fails
    // at the dialogs, the third completes the open, and the fourth finds it all open.
    struct Step {
        const char*              name;
        std::function<bool()>    before;
        Boolean                  result;
        // Which of the three global managers must be set after the step. A failed open leaves its
        // own pointer null: in the second step reg and subs are set and dlg is not.
        bool                     reg, subs, dlg;
        const char*              line;
    } steps[] = {
        {"no SIP segment", [] { return true; }, uFalse, false, false, false,
         "<bcmScscfCTXOpen> : g_RegShmMgr->mOpen() fail"},
        {"registrar and subscriptions", [&] { return startSip(regSubs, {"--reg", "--subs"}, "regsubs.log"); },
         uFalse, true, true, false, "<bcmScscfCTXOpen> : mDlgShmMgr->mInit() fail"},
        {"dialogs too", [&] { return startSip(dlg, {"--dlg"}, "dlg.log"); }, uTrue, true, true, true,
         "<bcmScscfCTXOpen> : Initialized DlgShmMgr OK"},
        {"again", [] { return true; }, uTrue, true, true, true,
         "<bcmScscfCTXOpen> :Already BCM_SCSCF_CTX_MGR is Opened"},
    };
    // Remember the managers seen in the step before, to tell a kept one from a new one.
    BcmScscfCtxMgr* mgr = nullptr;
    SipRegCtxMgr*   reg = nullptr;
    SipSubsCtxMgr*  subs = nullptr;
    SipDlgShm*      dlgShm = nullptr;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.before());
        // Without this, a line logged by an earlier step could satisfy the check of the current
        // one.
        log.clear();
        EXPECT_EQ(bcmScscfCTXOpen(), s.result) << log.text();
        EXPECT_TRUE(log.has(s.line)) << log.text();
        // The manager made by the first open stays; a segment once open
        // is not opened again.
        ASSERT_NE(BcmScscfCtxMgr::sInstance, nullptr);
        if (mgr == nullptr)
            mgr = BcmScscfCtxMgr::sInstance;
        EXPECT_EQ(BcmScscfCtxMgr::sInstance, mgr);
        EXPECT_EQ(log.count("new BcmScscfCtxMgr"), 0);
        EXPECT_EQ(g_RegShmMgr != nullptr, s.reg);
        EXPECT_EQ(g_SubsShmMgr != nullptr, s.subs);
        EXPECT_EQ(g_DlgShmMgr != nullptr, s.dlg);
        // Pairs each global with the value it had after the previous step. A value that was null
        // may change, one that was set must stay: the dialog manager appears in the third step and
        // has to be the same in the fourth.
        for (auto [now, was] : {std::pair<void*, void**>{g_RegShmMgr, (void**)&reg},
                                std::pair<void*, void**>{g_SubsShmMgr, (void**)&subs},
                                std::pair<void*, void**>{g_DlgShmMgr, (void**)&dlgShm}}) {
            if (*was != nullptr) {
                EXPECT_EQ(now, *was);
            }
            *was = now;
        }
    }
    // The log was last cleared before the fourth step, so this says that the repeated open does
    // not initialise the registrar again.
    EXPECT_EQ(log.count("Initialized RegShmMgr OK"), 0);
    dropOpened();

    // The program's command and option run the same open.
    Proc byCmd, byOpt;
    // Started without options, the program becomes ready with nothing opened, which leaves the
    // open to the command.
    ASSERT_TRUE(start(byCmd, {}, "bycmd.log"));
    ASSERT_TRUE(byCmd.waitLine("ready", kWaitMs));
    byCmd.send("open");
    EXPECT_TRUE(byCmd.waitLine("open ok", kWaitMs)) << logOf("bycmd.log");
    // A second open is answered with ok as well, like the last step above.
    byCmd.send("open");
    EXPECT_TRUE(byCmd.waitLine("open ok", kWaitMs));
    ASSERT_TRUE(start(byOpt, {"--open"}, "byopt.log"));
    EXPECT_TRUE(byOpt.waitLine("ready", kWaitMs)) << logOf("byopt.log");
    // The two attached processes go first, then the owners of the SIP segments, then the creator
    // of the context segment.
    for (Proc* p : {&byCmd, &byOpt, &dlg, &regSubs, &creator}) {
        p->send("quit");
        EXPECT_EQ(p->wait(kWaitMs), 0);
    }
}

// The reader's queries, one line each: what the creator wrote is counted
// and found, an identity no index knows fails in a named cluster and is an
// empty list in all, and the call lookup gives the call's texts.
TEST_F(ScscfCtx, QueriesAnswerOneLineEach)
{
    Node node({10}, 1);
    ASSERT_TRUE(node.ok());
    Proc creator, sip, reader;
    ASSERT_TRUE(start(creator, {"--create"}, "creator.log"));
    ASSERT_TRUE(creator.waitLine("ready", kWaitMs)) << logOf("creator.log");
    ASSERT_TRUE(startSip(sip, {"--reg", "--subs", "--dlg"}, "sip.log")) << logOf("sip.log");
    ASSERT_TRUE(start(reader, {"--open"}, "reader.log"));
    ASSERT_TRUE(reader.waitLine("ready", kWaitMs)) << logOf("reader.log");

    std::string line;
    // The rows the queries below rely on: two registrations, one call with id 2 and one
    // subscription, all in cluster 10.
    for (const char* put : {"put-reg 10 1 sip:alice@example.org", "put-reg 10 4 sip:bob@example.org",
                            "put-call 10 2 sip:alice@example.org sip:bob@example.org v=0",
                            "put-subs 10 sip:alice@example.org 0x0a00000000000001"}) {
        creator.send(put);
        ASSERT_TRUE(creator.waitLine("put-", kWaitMs, &line));
        // Demands that the second word starts with ok: in "put-reg ok" the space is at 7 and ok at
        // 8. A line with neither gives npos against 0 and fails too.
        ASSERT_EQ(line.find("ok"), line.find(' ') + 1) << line;
    }
    // The same cluster with two call ids: 2 was written above, 3 was not, so one lookup succeeds
    // and the other must fail.
    const BcmBcsmId call = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 10, 0, 2);
    const BcmBcsmId none = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 10, 0, 3);
    struct Case {
        // The answer is the complete line. The total of 2 is the two put-reg rows, and sdp=3 is
        // the length of "v=0".
        std::string cmd, answer;
    } cases[] = {
        {"count", "count ok registered=0 total=2"},
        {"count 7 10", "count ok registered=0 total=0"},
        {"count - 10", "count ok registered=0 total=2"},
        {"bind sip:carol@example.org", "bind ok n=0"},
        {"bind sip:carol@example.org 10", "fail: bind"},
        {"bindprid carol@example.org", "bindprid ok n=0"},
        {"one sip:carol@example.org carol 10", "fail: one"},
        {"time sip:carol@example.org", "time ok init= expire="},
        {"time sip:carol@example.org 10", "fail: time"},
        {"findreg sip:carol@example.org carol", "fail: findreg"},
        {"regids puid sip:carol@example.org", "fail: regids"},
        {"regids aor sip:carol@example.org", "fail: regids"},
        {"subs sip:alice@example.org", "fail: subs"},
        {"ctxinfo " + hex((unsigned long)call),
         "ctxinfo ok calling=sip:alice@example.org called=sip:bob@example.org sdp=3"},
        {"ctxinfo " + hex((unsigned long)none), "fail: ctxinfo"},
        {"count 1 2 3", "fail: count (arguments)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        reader.send(c.cmd);
        // Waits for the first word of the expected answer, "count" or "fail:" for example, and
        // then compares the complete line.
        ASSERT_TRUE(reader.waitLine(c.answer.substr(0, c.answer.find(' ')), kWaitMs, &line));
        EXPECT_EQ(line, c.answer);
    }
    const std::string rlog = logOf("reader.log");
    // The program's line names just the query that failed; the log shows that the id was split
    // into cluster 10 and call 3.
    EXPECT_NE(rlog.find("<bcmCtxGetInfo> : BCM_SCSCF_CALL_CTX->mFind(10,3) fail."), std::string::npos) << rlog;
    for (Proc* p : {&reader, &sip, &creator}) {
        p->send("quit");
        EXPECT_EQ(p->wait(kWaitMs), 0);
    }
}
