// sip-ctx-seg as the other process of the registration segment: the sizes
// the system reports, the part heads, attachers of another size, the
// refused third cluster, and the replication daemon stand-in copying the
// binding pool of a creator with a replication client; and the segments it
// creates from the S-CSCF and P-CSCF capacity of a node of the test's own.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CscfTestUtil.h"
#include "GssTestUtil.h"
#include "SimProc.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "UTestSupport.h"

namespace {

using simproc::Proc;

constexpr int   kWaitMs = 20000;
// The fixture passes this key to each process it starts and removes the segment under it
// afterwards, so the tests of this fixture cannot share the key at the same time.
constexpr key_t kKey = 0x5E6A0101;
constexpr xi32  kTblId = 0x21FF0031;

std::string hex(unsigned long v)
{
    char b[32];
    snprintf(b, sizeof(b), "0x%lx", v);
    return b;
}

// Bytes of the segment under key as ipcs -m lists it; 0 when there is none.
unsigned long ipcsBytes(key_t key)
{
    std::string out;
    if (utRunCmd("ipcs -m", &out) != 0)
        return 0;
    char want[16];
    // ipcs pads the key to eight hex digits, so the wanted text is padded as well and can be
    // compared as a string.
    snprintf(want, sizeof(want), "0x%08x", (unsigned)key);
    // Takes the output line by line; a last line without a newline is still read before the loop
    // ends.
    for (size_t p = 0; p < out.size();) {
        size_t      e = out.find('\n', p);
        std::string l = out.substr(p, e == std::string::npos ? std::string::npos : e - p);
        char        k[32] = {}, owner[64] = {};
        unsigned long id = 0, perms = 0, bytes = 0;
        // Titles and headings do not yield all five fields, because their second word is not a
        // number, and so they are passed over. The permissions are octal, and the widths leave
        // room for the terminator in both buffers.
        if (sscanf(l.c_str(), "%31s %lu %63s %lo %lu", k, &id, owner, &perms, &bytes) == 5 && want == std::string(k))
            return bytes;
        if (e == std::string::npos)
            break;
        p = e + 1;
    }
    return 0;
}

class SipCtxSeg : public ::testing::Test {
protected:
    // Removes what a creator left behind when a test stopped early, so that the next creator
    // starts without a segment.
    void TearDown() override { utShmRemove(kKey); }
    bool start(Proc& p, std::vector<std::string> args, const std::string& log)
    {
        // Adds --reg and the key to each call, so this helper serves the registration segment
        // alone; the program refuses --reg together with --subs.
        std::vector<std::string> a = {SIP_CTX_SEG_PATH, "--reg", "--key", hex((unsigned long)kKey), "--log",
                                      mDir.file(log)};
        a.insert(a.end(), args.begin(), args.end());
        return p.start(a);
    }
    // Used for the messages of failed checks and for the reasons that the program writes to its
    // log and not to its output.
    std::string logOf(const std::string& log)
    {
        std::string out;
        utRunCmd("cat '" + mDir.file(log) + "'", &out);
        return out;
    }
    UTestDir mDir{"sipctxseg"};
};

TEST_F(SipCtxSeg, CreatorSegmentSizesAndPartHeads)
{
    // Three sizes and three ways to end. Zero bindings is a valid count: the segment then has 6928
    // bytes, and both indexes still get two buckets.
    struct Case {
        const char*   n;
        const char*   clusters;
        unsigned long bytes;
        // The bucket counts expected for the AOR index and for the PRID index, in that order.
        int           pA, pP;
        int           endSig; // 0: quit
    } cases[] = {
        {"1000", "1", 6938928, 503, 251, 0},
        {"0", "1", 6928, 2, 2, SIGINT},
        {"16", "1,2", 234856, 11, 5, SIGHUP},
    };
    // The cases share one key, so each depends on the removal that is checked at the end of the
    // one before.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        Proc p;
        ASSERT_TRUE(start(p, {"--create", "--bindings", k.n, "--clusters", k.clusters}, "creator.log"));
        ASSERT_TRUE(p.waitLine("ready", kWaitMs)) << logOf("creator.log");
        EXPECT_EQ(ipcsBytes(kKey), k.bytes);
        p.send("count 1");
        std::string line;
        ASSERT_TRUE(p.waitLine("count ", kWaitMs, &line));
        EXPECT_EQ(line, "count clust=1 binds=0 aors=0 prids=0");
        // Taken before the command is sent, so that the counts below see the lines of this dump
        // and not earlier output.
        size_t from = p.mark();
        p.send("dump 1");
        // The program prints this behind its last part, so all the lines of the dump have been
        // read when the wait ends.
        ASSERT_TRUE(p.waitLine("dump done", kWaitMs));
        EXPECT_EQ(p.count("<name2(BindShmUId,_2_)> Size[", from), 1);
        EXPECT_EQ(p.count("<name2(AorShmHash,_2_)> Size[", from), 1);
        EXPECT_EQ(p.count("<name2(PridShmHash,_2_)> Size[", from), 1);
        // The bucket counts of the AOR part, then of the PRID part.
        std::vector<int> buckets;
        // The hex number is read but not stored, which is why one converted field means success:
        // the decimal number in the brackets.
        for (size_t i = from; i < p.lines.size(); i++) {
            int b = 0;
            if (sscanf(p.lines[i].c_str(), " mHead->mMaxBucketNum = 0x%*X(%d)", &b) == 1)
                buckets.push_back(b);
        }
        // Comparing the vectors checks count and order together. The program dumps the binding
        // pool first, and that part must add no bucket line, or there would be three values.
        EXPECT_EQ(buckets, (std::vector<int>{k.pA, k.pP}));
        // Cluster 9 belongs to none of the cases. The command accepts numbers up to 255, so the
        // refusal comes from the segment's own cluster lookup, and the dump stops at its first
        // part.
        p.send("dump 9");
        EXPECT_TRUE(p.waitLine("fail: dump 9 (dump> mGetVClusterIdx(9) fail.)", kWaitMs));
        if (k.endSig == 0) {
            p.send("quit");
            EXPECT_EQ(p.wait(kWaitMs), 0);
        } else {
            // A signal must lead to the same orderly end as quit: exit status 0 and the segment
            // removed.
            EXPECT_EQ(p.stop(k.endSig), 0);
        }
        EXPECT_EQ(ipcsBytes(kKey), 0ul) << "the creator removes its segment";
    }
}

TEST_F(SipCtxSeg, AttachersOfTheSameOrAnotherSize)
{
    Proc c;
    ASSERT_TRUE(start(c, {"--create", "--bindings", "16", "--clusters", "1,2", "--table-id", std::to_string(kTblId)},
                      "creator.log"));
    ASSERT_TRUE(c.waitLine("ready", kWaitMs)) << logOf("creator.log");
    // One attacher gives no table id and the other gives the creator's. Both must get in, so what
    // counts for attaching is the layout and not the table id.
    for (const std::string& id : {std::string("-1"), std::to_string(kTblId)}) {
        SCOPED_TRACE(id);
        Proc a;
        // There is no --create here, so the process attaches to the creator's segment, as instance
        // 1.
        ASSERT_TRUE(start(a, {"--bindings", "16", "--clusters", "1,2", "--table-id", id, "--inst", "1"}, "a.log"));
        EXPECT_TRUE(a.waitLine("ready", kWaitMs)) << logOf("a.log");
        // Asks for the second cluster, so the attacher is shown to reach more than the first part.
        a.send("count 2");
        EXPECT_TRUE(a.waitLine("count clust=2 binds=0 aors=0 prids=0", kWaitMs));
        a.send("quit");
        EXPECT_EQ(a.wait(kWaitMs), 0);
    }
    // Fewer bindings: the segment is there, its stamped size is not ours.
    Proc other;
    // One binding less than the creator's 16 gives another size, which must be refused rather than
    // read with the wrong layout.
    ASSERT_TRUE(start(other, {"--bindings", "15", "--clusters", "1,2"}, "other.log"));
    EXPECT_TRUE(other.waitLine("fail: registration segment", kWaitMs));
    EXPECT_EQ(other.wait(kWaitMs), 1);
    // The size stamped in the segment is 234824, 32 less than the 234856 that ipcs lists. The text
    // ends before the requested size, which is left open.
    EXPECT_NE(logOf("other.log").find("<UShmHandler::mOpen> shared memory size(234824) != requested size("),
              std::string::npos)
        << logOf("other.log");
    // Two attachers have ended and one was refused by now, and the segment must still be there at
    // its full size.
    EXPECT_EQ(ipcsBytes(kKey), 234856ul) << "the attachers leave the segment";
    EXPECT_EQ(c.stop(), 0);
}

TEST_F(SipCtxSeg, ThirdClusterIsRefusedBeforeAnythingOpens)
{
    Proc p;
    // The program passes on the count of 3 although its capacity record has room for two ids. The
    // manager therefore refuses at its init, and the open that would create the segment is not
    // reached.
    ASSERT_TRUE(start(p, {"--create", "--bindings", "16", "--clusters", "1,2,3"}, "three.log"));
    EXPECT_TRUE(p.waitLine("fail: registration segment", kWaitMs));
    EXPECT_EQ(p.wait(kWaitMs), 1);
    // The program was told to create, so a segment here would mean that the refusal came too late.
    EXPECT_EQ(ipcsBytes(kKey), 0ul);
    EXPECT_NE(logOf("three.log").find("clustNum(3)"), std::string::npos) << logOf("three.log");
}

// The creator's replication client registers the user area; the daemon
// stand-in finds the pool after the handler head and copies it.
TEST_F(SipCtxSeg, ReplicationDaemonCopiesTheBindingPool)
{
    // The store has to exist before the program starts, because --gss opens the configuration
    // before the replication client.
    gsst::Store store(0x5E6A0C01, gsst::portParam(47171));
    ASSERT_TRUE(store.ok());
    gsst::Ridu d;
    ASSERT_TRUE(d.waitFor("LISTEN")) << d.all();
    Proc p;
    ASSERT_TRUE(start(p, {"--create", "--gss", "--bindings", "16", "--clusters", "1,2", "--table-id",
                          std::to_string(kTblId)},
                      "gss.log"));
    ASSERT_TRUE(p.waitLine("ready", kWaitMs)) << logOf("gss.log");
    // The table id is kTblId in decimal, and the two parts are the clusters 1 and 2.
    ASSERT_TRUE(d.waitFor("COPY tblId(570359857) parts(2)")) << d.all() << logOf("gss.log");
    EXPECT_FALSE(d.has("COPY FAIL")) << d.all();
    EXPECT_FALSE(d.has("VIOLATION")) << d.all();
    // A single registration covers the segment; there is not one for each cluster or for each
    // index.
    EXPECT_EQ(d.count("MSG TBL_INFO"), 1) << d.all();
    EXPECT_EQ(p.stop(), 0);
}

// The subscription segment: sizes as ipcs lists them; attaching managers
// that end and are destroyed in this process leave the creator's locks
// working in its process.
TEST_F(SipCtxSeg, SubscriptionPoolSizesAndAnAttacherLeavingBesideTheCreator)
{
    constexpr key_t kSubsKey = 0x5E6B0101;
    // The fixture's cleanup does not know this key, so a segment left by an earlier run is removed
    // here first.
    utShmRemove(kSubsKey);
    // The sizes grow by 1352 bytes a row on top of a fixed part: 632 for two clusters, 464 for
    // one. So 632 + 2 * 1000 * 1352 gives 2704632, and 464 + 16 * 1352 gives 22096.
    struct Case {
        const char*   n;
        const char*   clusters;
        unsigned long bytes;
    } cases[] = {{"1000", "1,2", 2704632}, {"0", "1,2", 632}, {"16", "1", 22096}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        Proc p;
        // Started directly, because the fixture's helper would add --reg.
        ASSERT_TRUE(p.start({SIP_CTX_SEG_PATH, "--subs", k.n, "--subs-key", hex((unsigned long)kSubsKey),
                             "--clusters", k.clusters, "--create", "--log", mDir.file("subs.log")}));
        ASSERT_TRUE(p.waitLine("ready", kWaitMs)) << logOf("subs.log");
        EXPECT_EQ(ipcsBytes(kSubsKey), k.bytes);
        p.send("count 1");
        std::string line;
        ASSERT_TRUE(p.waitLine("count ", kWaitMs, &line));
        EXPECT_EQ(line, "count clust=1 subs=0");
        // The attaching managers use one cluster and 16 rows, so they fit this case alone.
        if (std::string(k.n) == "16") {
            // Repeated, so that a lock spoiled by one departure would also meet the next attacher.
            for (int i = 0; i < 3; i++) {
                // Count, key and cluster must equal the creator's, or the open fails on the size.
                // What is not set stays zero, so there is no replication client and no creation.
                SipCapaInfo c{};
                c.mMaxSubsNum = 16;
                c.mSubsShmKey = kSubsKey;
                c.mSubsTableId[0] = -1;
                c.mClustNum = 1;
                c.mClustIDs[0] = 1;
                SipSubsCtxMgr* att = new SipSubsCtxMgr();
                // The init comes first, since it takes over the key and sizes for the open. The
                // second flag asks for the set indexes, which the program itself does without.
                ASSERT_TRUE(att->mInit(&c) && att->mOpen(uFalse, uTrue));
                xi32        uid = 0;
                SipSubsCtx* rec = nullptr;
                // Taking and freeing a row uses the part's lock from this process before the
                // manager goes away, which is the situation under test.
                ASSERT_TRUE(att->mSubsShmUId->mPreSet(1, &uid, &rec)) << errorData.string;
                ASSERT_TRUE(att->mSubsShmUId->mReset(1, uid));
                // This manager only attached, so its end must leave the segment to the creator.
                att->mTerm();
                delete att;
            }
            // The pool has 16 rows, so 1000 rounds succeed only if each row is freed again, and
            // each round needs a lock that still works in the creator.
            p.send("write 1 1000");
            EXPECT_TRUE(p.waitLine("write ok", kWaitMs));
            p.send("count 1");
            ASSERT_TRUE(p.waitLine("count ", kWaitMs, &line));
            // The rows taken by both processes are back in the pool.
            EXPECT_EQ(line, "count clust=1 subs=0");
        }
        p.send("quit");
        EXPECT_EQ(p.wait(kWaitMs), 0);
        EXPECT_EQ(ipcsBytes(kSubsKey), 0ul) << "the creator removes its segment";
    }
}

} // namespace

namespace {

// The S-CSCF and P-CSCF capacity of a small node: 10 subscribers, 1 call a
// second held 2 s, two instances; "SBCM" has cluster 10 here, "PBCM" the
// clusters 20 and 21 here. Segment keys of the test's own.
constexpr key_t kStoreKey = 0x5E6C0C01;
constexpr key_t kHaKey = 0x5E6C0C02;
constexpr key_t kCapaReg = 0x5E6C0101;
constexpr key_t kCapaSubs = 0x5E6C0103;
constexpr key_t kCapaDlg = 0x5E6C0104;

std::map<std::string, std::string> capaHa()
{
    // Starts from a common base and then sets the blocks, hosts, clusters and servers of this
    // node.
    auto              v = cctest::haBase();
    const std::string me = cctest::myHost();
    v["X_BLOCK_L"] = "GCDH LCDH SBCM PBCM";
    v["B_SBCM"] = "31 0";
    v["B_PBCM"] = "32 0";
    v["H_" + me] = "1 4 3 20 31 32";
    v["H_cctest-peer"] = "2 4 3 20 31 32";
    v["X_CLUST_L"] = "c1 z10 z20 z21";
    v["X_SERVER_L"] = "s1 t10 t20 t21";
    v["C_c1"] = "1 ACT 1 1";
    v["S_s1"] = "1 1 1 20";
    v["C_z10"] = "10 ACT 1 10";
    // The last number is the block id: 31 ties cluster 10 to SBCM, 32 below ties the clusters 20
    // and 21 to PBCM.
    v["S_t10"] = "10 1 1 31";
    // For "20" this gives "20 ACT 1 20" and "20 1 1 32". The first operand is made a string
    // because two character pointers cannot be added.
    for (const char* id : {"20", "21"}) {
        v[std::string("C_z") + id] = std::string(id) + " ACT 1 " + id;
        v[std::string("S_t") + id] = std::string(id) + " 1 1 32";
    }
    return v;
}

struct CapaNode {
    // The store is declared first and so is built before the HA view. The keys written here are
    // the ones whose sizes the test reads, since --capa takes its keys from the node.
    cctest::Store  store{kStoreKey, kHaKey,
                        "block id=31 name=SBCM maxinst=2 hosts=1\n"
                        "block id=32 name=PBCM maxinst=2 hosts=1\n"
                        "param name=CSCF_BINDING_NUM value=\"10\"\n"
                        "param name=CSCF_CALL_CPS value=\"1\"\n"
                        "param name=CSCF_CALL_AHT value=\"2\"\n"
                        "shmkey name=CSCF_FS_BIND_SHMKEY key=" + hex((unsigned long)kCapaReg) + "\n" +
                        "shmkey name=CSCF_FS_SUBS_SHMKEY key=" + hex((unsigned long)kCapaSubs) + "\n" +
                        "shmkey name=CSCF_FS_DIALOG_SHMKEY key=" + hex((unsigned long)kCapaDlg) + "\n"};
    cctest::HaView ha{kHaKey, capaHa()};
    bool           ok() { return store.ok() && ha.ok(); }
};

class SipCtxSegCapa : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Three segments, each with its own key, may be left over when a test stops before its
        // processes quit.
        for (key_t k : {kCapaReg, kCapaSubs, kCapaDlg})
            utShmRemove(k);
    }
    std::string logOf(const std::string& log)
    {
        std::string out;
        utRunCmd("cat '" + mDir.file(log) + "'", &out);
        return out;
    }
    UTestDir mDir{"sipctxsegcapa"};
};

// The segments as the S-CSCF (one cluster) and the P-CSCF (two) attach
// them: registrar for the binding maximum, subscriptions for the
// subscription maximum, dialogs for the SIP call plus subscription maximum
// (S-CSCF: 12 bindings, 12 subscriptions, 16 + 12 dialogs; P-CSCF per
// cluster: 6, 6, 4 + 6); each closed and removed when its process ends.
TEST_F(SipCtxSegCapa, CreatesTheSegmentsTheCapacityGives)
{
    // Must be there before the first process starts; without it the capacity has no cluster and
    // the program ends with 1.
    CapaNode node;
    ASSERT_TRUE(node.ok());
    struct Case {
        const char*                           type;
        // The S-CSCF case spreads the segments over two processes and the P-CSCF case puts all
        // three into one, so both ways of sharing them out are tried.
        std::vector<std::vector<std::string>> procs; // one process each
        // The subscription sizes follow the same sum as above: 464 + 12 * 1352 is 16688 for one
        // cluster, and 632 + 2 * 6 * 1352 is 16856 for two.
        unsigned long                         reg, subs, dlg;
        std::vector<unsigned>                 clusters;
        // A cluster that exists on this node but belongs to the other type, so the refusal shows
        // that the capacity was taken for the right type.
        unsigned                              notOurs;
    } cases[] = {
        {"scscf", {{"--reg", "--subs"}, {"--dlg"}}, 88720, 16688, 248544, {10}, 20},
        {"pcscf", {{"--dlg", "--subs", "--reg"}}, 92040, 16856, 166288, {20, 21}, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        std::vector<std::unique_ptr<Proc>> procs;
        for (size_t i = 0; i < k.procs.size(); i++) {
            const std::string log = std::string(k.type) + std::to_string(i) + ".log";
            std::vector<std::string> a = {SIP_CTX_SEG_PATH, "--capa", k.type, "--log", mDir.file(log)};
            a.insert(a.end(), k.procs[i].begin(), k.procs[i].end());
            procs.push_back(std::make_unique<Proc>());
            ASSERT_TRUE(procs.back()->start(a));
            // Each process is awaited before the next is started, so all the segments exist when
            // their sizes are read.
            ASSERT_TRUE(procs.back()->waitLine("ready", kWaitMs)) << logOf(log);
        }
        EXPECT_EQ(ipcsBytes(kCapaReg), k.reg);
        EXPECT_EQ(ipcsBytes(kCapaSubs), k.subs);
        EXPECT_EQ(ipcsBytes(kCapaDlg), k.dlg);
        // Every part of the capacity's clusters, none of another.
        for (auto& p : procs) {
            for (unsigned c : k.clusters) {
                // One dump walks through all the segments the process holds, and a part that is
                // missing gives a fail line in place of "dump done".
                p->send("dump " + std::to_string(c));
                EXPECT_TRUE(p->waitLine("dump done", kWaitMs)) << c;
            }
            p->send("dump " + std::to_string(k.notOurs));
            EXPECT_TRUE(p->waitLine("fail: dump " + std::to_string(k.notOurs), kWaitMs));
        }
        // One line per segment a process holds, in the order reg, subs, dlg.
        const std::string c = std::to_string(k.clusters.back());
        for (size_t i = 0; i < procs.size(); i++) {
            // Tells from the options of process i which segments it holds, and so which lines it
            // owes.
            auto has = [&](const char* o) {
                return std::find(k.procs[i].begin(), k.procs[i].end(), o) != k.procs[i].end();
            };
            procs[i]->send("count " + c);
            // Filled in the fixed order of the program's answer, not in that of the options: the
            // P-CSCF process was given --dlg first and still answers with the registration line.
            std::vector<std::string> want;
            if (has("--reg"))
                want.push_back("count clust=" + c + " binds=0 aors=0 prids=0");
            if (has("--subs"))
                want.push_back("count clust=" + c + " subs=0");
            if (has("--dlg"))
                want.push_back("count clust=" + c + " dlgs=0 keys=0");
            for (const std::string& w : want) {
                std::string line;
                ASSERT_TRUE(procs[i]->waitLine("count ", kWaitMs, &line));
                EXPECT_EQ(line, w);
            }
        }
        // The processes end only after all of them were queried; the sizes are then read once
        // more, when the last owner is gone.
        for (size_t i = 0; i < procs.size(); i++) {
            procs[i]->send("quit");
            EXPECT_EQ(procs[i]->wait(kWaitMs), 0);
        }
        for (key_t key : {kCapaReg, kCapaSubs, kCapaDlg})
            EXPECT_EQ(ipcsBytes(key), 0ul) << "the creator removes its segment " << hex((unsigned long)key);
    }
}

// Options --capa does not take, and a node without a cluster of the type:
// one line that says why, a non-zero end and no segment.
TEST_F(SipCtxSegCapa, RefusedWithALineThatSaysWhy)
{
    // Refused options end with 2 before anything is opened; a missing capacity is noticed later
    // and ends with 1. The type is compared exactly, so SCSCF in capitals is unknown, and --capa
    // with no segment asked for gets the usage.
    struct Case {
        const char* args;
        int         rc;
        const char* line;
    } cases[] = {
        {"--capa icscf --reg", 2, "sip-ctx-seg: --capa takes scscf or pcscf, not \"icscf\""},
        {"--capa SCSCF --dlg", 2, "sip-ctx-seg: --capa takes scscf or pcscf, not \"SCSCF\""},
        {"--capa '' --dlg", 2, "sip-ctx-seg: --capa takes scscf or pcscf, not \"\""},
        {"--capa scscf --reg --key 0x5E6C0101", 2,
         "sip-ctx-seg: --capa gives the counts, keys and clusters; --key is not taken with it"},
        {"--capa pcscf --subs 16", 2,
         "sip-ctx-seg: --capa gives the counts, keys and clusters; --subs N is not taken with it"},
        {"--capa scscf", 2, "usage: sip-ctx-seg"},
        {"--dlg --reg --key 0x5E6C0101 --bindings 4 --clusters 1", 2,
         "sip-ctx-seg: --dlg takes its count and key from --capa"},
        // No store here: the capacity has no cluster.
        {"--capa scscf --reg --subs --dlg", 1, "fail: capacity (no cluster of this host)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        std::string out;
        // The arguments pass through a shell, which turns '' into an empty argument. The refusals
        // go to stderr, so it is joined to the output, and stdin is empty because no commands are
        // to follow.
        EXPECT_EQ(utRunCmd(std::string(SIP_CTX_SEG_PATH) + " " + k.args + " --log '" + mDir.file("refused.log") +
                               "' 2>&1 </dev/null",
                           &out),
                  k.rc);
        // The reason must be the first thing printed. For the usage text and its longer lines a
        // matching start is enough.
        EXPECT_EQ(out.rfind(k.line, 0), 0u) << out;
        for (key_t key : {kCapaReg, kCapaSubs, kCapaDlg, (key_t)0x77883301, (key_t)0x77883303, (key_t)0x77883304})
            EXPECT_EQ(ipcsBytes(key), 0ul) << hex((unsigned long)key);
    }
}

} // namespace
