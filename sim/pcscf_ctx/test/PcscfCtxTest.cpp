// pcscf-ctx as the creator of the P-CSCF context segment beside the
// replication daemon stand-in, as a master that finds the segment and as a
// reader through the open function, on a node of the test's own: store and
// HA view with the P-CSCF's clusters 10 and 11 here.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BcmPcscfTestNode.h"
#include "Bcm/BcmPcscfCtxMgr.h"
#include "GssTestUtil.h"
#include "SimProc.h"
#include "UTestSupport.h"

namespace {

using simproc::Proc;

constexpr int   kWaitMs = 20000;
constexpr key_t kStoreKey = 0x5E7F0C01;
constexpr key_t kHaKey = 0x5E7F0C02;
constexpr key_t kCtxKey = 0x5E7F0101;

int count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + piece.size()))
        n++;
    return n;
}

std::string hex(unsigned long v)
{
    char b[32];
    snprintf(b, sizeof(b), "0x%lx", v);
    return b;
}

class PcscfCtx : public ::testing::Test {
protected:
    void TearDown() override { utShmRemove(kCtxKey); }
    bool start(Proc& p, std::vector<std::string> args, const std::string& log)
    {
        std::vector<std::string> a = {PCSCF_CTX_PATH, "--log", mDir.file(log)};
        a.insert(a.end(), args.begin(), args.end());
        return p.start(a) && p.waitLine("ready", kWaitMs);
    }
    std::string logOf(const std::string& log)
    {
        std::string out;
        utRunCmd("cat '" + mDir.file(log) + "'", &out);
        return out;
    }
    // Sends cmd and takes the line it answers.
    std::string ask(Proc& p, const std::string& cmd)
    {
        std::string line;
        p.send(cmd);
        if (!p.waitLine("", kWaitMs, &line))
            return "(no answer to " + cmd + ")";
        return line;
    }
    UTestDir mDir{"pcscfctx"};
};

} // namespace

// The creator registers its five tables with the replication client, each
// under the segment's key and data size at its offset, and reports the rows
// it writes; a master that finds the segment attaches all five and leaves
// it; a reader attaches every part of the five tables and reads the rows,
// the binding's keys never shown.
TEST_F(PcscfCtx, CreatorReplicatesMastersAndReadersAttach)
{
    const uint16_t port = simproc::freePorts(1);
    ASSERT_NE(port, 0);
    pcscftest::Node node(kStoreKey, kHaKey, (unsigned)kCtxKey, {10, 11}, port);
    ASSERT_TRUE(node.ok());
    gsst::Ridu ridu;
    ASSERT_TRUE(ridu.waitFor("LISTEN")) << ridu.all();

    Proc creator;
    ASSERT_TRUE(start(creator, {"--create", "--tbl-ids", "5,6,7,8,9", "--gss"}, "creator.log"))
        << logOf("creator.log");
    // 6 bindings and subscriptions, 2 calls a cluster; 12 / 4 + 1 buckets.
    const xsize_t size[BCM_PCSCF_TBL_NUM] = {
        BcmPCallCtxMgr::mGetRequiredSize(2, 2), BcmPBindCtxMgr::mGetRequiredSize(2, 6),
        BcmPPuidHashMgr::mGetRequiredSize(2, 128, 4, 4), BcmPSubsCtxMgr::mGetRequiredSize(2, 6),
        BcmPIPAssocHashMgr::mGetRequiredSize(2, 128, 4, 4)};
    xsize_t total = 0;
    for (xsize_t s : size)
        total += s;
    xsize_t off = 0;
    for (xui32 i = 0; i < BCM_PCSCF_TBL_NUM; i++) {
        char rec[96];
        snprintf(rec, sizeof(rec), "shmKey(0x%08x) size(%lu) tblOffset(%lu)", (unsigned)kCtxKey,
                 (unsigned long)total, (unsigned long)off);
        EXPECT_TRUE(ridu.waitForWith("MSG TBL_INFO", rec)) << rec << "\n" << ridu.all();
        off += size[i];
    }
    const std::string clog = logOf("creator.log");
    EXPECT_EQ(count(clog, "notifyFn(0x"), 5) << clog;
    EXPECT_NE(clog.find("<mOpenShm> : Shared memory Open OK~~~ (master)"), std::string::npos);

    Proc master;
    ASSERT_TRUE(start(master, {"--create"}, "master.log")) << logOf("master.log");
    master.send("quit");
    EXPECT_EQ(master.wait(kWaitMs), 0);
    const std::string mlog = logOf("master.log");
    EXPECT_NE(mlog.find("<mOpenShm> : Shared memory Open OK~~~ (slave)"), std::string::npos) << mlog;
    // A start-up listing: each of the five tables says it is ready.
    EXPECT_EQ(count(mlog, "Initialize Completed. tableId(-1)"), 5) << mlog;
    EXPECT_EQ(count(mlog, "more like this"), 0) << mlog;
    EXPECT_EQ(count(mlog, "->mInit("), 0) << "nothing built twice";
    EXPECT_NE(utShmSize(kCtxKey), 0u) << "a master that found the segment leaves it";

    Proc reader;
    ASSERT_TRUE(start(reader, {"--open"}, "reader.log")) << logOf("reader.log");
    const std::string rlog = logOf("reader.log");
    // Each manager lists its clusters, every row whole: a start-up listing.
    for (const char* fn :
         {"mInitCallCtxMgr", "mInitBindCtxMgr", "mInitPuidHashMgr", "mInitSubsCtxMgr", "mInitIPAssocHashMgr"}) {
        EXPECT_NE(rlog.find(std::string("<") + fn + "> : 0th ClustID[10]"), std::string::npos) << fn;
        EXPECT_NE(rlog.find(std::string("<") + fn + "> : 1th ClustID[11]"), std::string::npos) << fn;
    }
    EXPECT_EQ(count(rlog, "notifyFn((nil))"), 5) << "a reader replicates nothing";

    // Rows of the creator go to the daemon as their slot, id - 1, or their
    // entry.
    struct Put {
        std::string cmd, answer, change;
    } puts[] = {
        {"put-call 11 2 mCallingURI=sip:alice@example.org mCalledURI=sip:bob@example.org mLocalSdp=v=0",
         "put-call ok clust=11 uid=2", "tblId(5) clustId(11) genShmOp_Set index(1)"},
        {"put-bind 10 1 mAor=sip:alice@example.org mIK=0123456789abcdef mCK=fedcba9876543210",
         "put-bind ok clust=10 uid=1", "tblId(6) clustId(10) genShmOp_Set index(0)"},
        {"puid-ins sip:alice@example.org 0x1a 0x2b", "puid-ins ok clust=10 idx=", "tblId(7) clustId(10)"},
        {"put-subs 10 3 mEvent=reg", "put-subs ok clust=10 uid=3", "tblId(8) clustId(10) genShmOp_Set index(2)"},
        {"assoc-ins 192.0.2.7 0x1a sip:alice@example.org", "assoc-ins ok clust=10 idx=", "tblId(9) clustId(10)"},
    };
    for (const Put& p : puts) {
        SCOPED_TRACE(p.cmd);
        const std::string line = ask(creator, p.cmd);
        EXPECT_EQ(line.rfind(p.answer, 0), 0u) << line;
        std::string change = p.change;
        if (line.find("idx=") != std::string::npos)
            change += " genShmOp_Set index(" + simproc::field(line, "idx") + ")";
        EXPECT_TRUE(ridu.waitForWith("MSG CHG_INFO", change)) << change << "\n" << ridu.all();
    }

    const BcmBcsmId call = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 11, 0, 2);
    const BcmBcsmId none = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 11, 0, 3);
    struct Case {
        std::string cmd, starts, has;
    } cases[] = {
        {"puid sip:alice@example.org", "puid ok clust=10 mBindCnt:2 ( 0x1a 0x2b )", ""},
        {"puid sip:alice@example.org 11", "fail: puid", ""},
        {"print call 11 2", "print ok ", "sip:bob@example.org"},
        {"print bind 10 1", "print ok ", "\\tmIK:****\\tmCK:****"},
        {"print subs 10 2", "fail: print subs 10 2", ""},
        {"ctxinfo " + hex((unsigned long)call),
         "ctxinfo ok calling=sip:alice@example.org called=sip:bob@example.org sdp=3", ""},
        {"ctxinfo " + hex((unsigned long)none), "fail: ctxinfo", ""},
        {"tr-new", "tr-new ok id=1 max=128", ""},
        {"put-call 11 3 mNoSuchField=1", "fail: put-call (bad argument)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        const std::string line = ask(reader, c.cmd);
        EXPECT_EQ(line.rfind(c.starts, 0), 0u) << line;
        EXPECT_NE(line.find(c.has), std::string::npos) << line;
        EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << "no key in a text";
    }
    reader.send("quit");
    EXPECT_EQ(reader.wait(kWaitMs), 0);
    const std::string rlog2 = logOf("reader.log");
    EXPECT_EQ(count(rlog2, "ClustID["), 10) << rlog2;
    EXPECT_EQ(count(rlog2, "more like this"), 0) << rlog2;
    EXPECT_NE(rlog2.find("<bcmCtxGetInfo> : BCM_PCSCF_CALL_CTX->mFind(11,3) fail."), std::string::npos) << rlog2;
    EXPECT_EQ(rlog2.find("0123456789abcdef"), std::string::npos);

    creator.send("quit");
    EXPECT_EQ(creator.wait(kWaitMs), 0);
    EXPECT_EQ(utShmSize(kCtxKey), 0u) << "the creator removes its segment";
    EXPECT_FALSE(ridu.has("VIOLATION")) << ridu.all();
}
