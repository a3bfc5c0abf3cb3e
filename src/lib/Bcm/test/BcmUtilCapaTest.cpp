// Capacity sizing from the store's parameters and the block's clusters and
// instances, on a node of the test's own.
#include <fstream>
#include <sstream>
#include <string>

#include "BcmCfgTestUtil.h"
#include "Bcm/BcmUtil.h"

using namespace bcmtest;

namespace {

// Counts matches that may overlap, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa". The tests use it to prove a line was logged exactly once, which a plain
// presence check can't show.
int count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1))
        n++;
    return n;
}

// A file that can't be opened gives an empty string and no failure here, so the caller has to
// check for empty before comparing.
std::string dataFile(const char* name)
{
    std::ifstream     f(std::string(ZOVE_TEST_DATA_DIR) + "/data/capa/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Chosen so that integer division leaves nothing: 1 / 2 instances is 0, and 10 bindings over 1800
// seconds is 0 as well. Both rates then land on the floor of 10.
const std::map<std::string, std::string> kSmallRates = {
    {"CSCF_CALL_CPS", "1"}, {"CSCF_CALL_AHT", "1"}, {"CSCF_BINDING_NUM", "10"}};

}  // namespace

// Each row drives both entry points: the factor record is read and sized directly, then
// bcmUtilGetSipCapa has to arrive at the same counts by itself. For the first row the call rate is
// 1.2 x (2 x (350 / 2)) = 420 and the registration rate 166, so transactions are 96 x 420 + 32 x
// 166 = 45632 and messages 6 x (420 + 2 x 166) = 4512. The S-CSCF row weighs both rates alike: 96
// x (420 + 166) = 56256.
TEST(BcmUtilCapa, CountsFromTheInputs)
{
    struct Case {
        const char*      what;
        B_sysType        type;
        // In order: text parameters, numeric parameters, instance count, and the server of each
        // cluster, 1 for this host and 2 for the peer. Clusters are numbered from 10. An empty
        // spec yields one cluster here and two instances.
        CfgSpec          spec;
        xui32            mcc, clust, inst;        // the factor record
        BcmCapaInfo      capa;                    // bind, call, subs, trs, msg
        // Twice the call capacity for the I-CSCF rows, four times for the S-CSCF: 4 x 100800 =
        // 403200.
        xui32            sipCalls;
        bool             bindKeys;                // binding and subscription keys set
        // tpNum follows all configured clusters, two for each in these rows, while ownClust counts
        // just those served here. The last row therefore has 2 and 0.
        xui32            tpNum, ownClust;
    } cases[] = {
        {"I-CSCF defaults, one cluster, two instances", SysType_icscf, {}, 42000, 1, 2,
         {0, 100800, 0, 45632, 4512}, 201600, false, 2, 1},
        {"I-CSCF, two clusters", SysType_icscf, {{}, {}, 2, {1, 1}}, 42000, 2, 2,
         {0, 50400, 0, 22592, 2232}, 100800, false, 4, 2},
        {"S-CSCF defaults", SysType_scscf, {}, 42000, 1, 2, {300000, 100800, 300000, 56256, 56256}, 403200, true, 2, 1},
        // Both rates compute to 0 and become 10: 96 x 10 + 32 x 10, 6 x (10 + 2 x 10).
        {"small rates", SysType_icscf, {kSmallRates, {}}, 1, 1, 2, {0, 2, 0, 1280, 180}, 4, false, 2, 1},
        {"clusters on other hosts only", SysType_icscf, {{}, {}, 2, {2}}, 42000, 1, 2,
         {0, 100800, 0, 45632, 4512}, 201600, false, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CfgNode node(c.spec, false);
        ASSERT_TRUE(node.ok());
        BcmCapaFactor fc;
        bcmUtilGetCapaFactor(&fc, c.type);
        EXPECT_EQ(fc.mSysType, c.type);
        EXPECT_EQ(fc.mMCC, c.mcc);
        EXPECT_EQ(fc.mClustNum, c.clust);
        EXPECT_EQ(fc.mInstNum, c.inst);
        // Exact comparison holds only against the float literal; the double 1.2 is a different
        // value.
        EXPECT_EQ(fc.mFactor, 1.2f);
        EXPECT_EQ(fc.mRegIntv, 1800u);
        EXPECT_EQ(bcmUtilIsCapaFactorValid(&fc), uTrue);

        BcmCapaInfo capa;
        // The fill pattern makes a field the sizing forgets to write fail the comparison instead
        // of passing by luck.
        memset(&capa, 0xa5, sizeof(capa));
        bcmUtilCalCapaInfo(fc, &capa);
        EXPECT_EQ(capa.mMaxBindNum, c.capa.mMaxBindNum);
        EXPECT_EQ(capa.mMaxCallNum, c.capa.mMaxCallNum);
        EXPECT_EQ(capa.mMaxSubsNum, c.capa.mMaxSubsNum);
        EXPECT_EQ(capa.mMaxTrsNum, c.capa.mMaxTrsNum);
        EXPECT_EQ(capa.mMaxMsgNum, c.capa.mMaxMsgNum);

        SipCapaInfo sip;
        memset(&sip, 0xa5, sizeof(sip));
        bcmUtilGetSipCapa(c.type, &sip);
        EXPECT_EQ(sip.mMaxCallNum, c.sipCalls);
        EXPECT_EQ(sip.mCallShmKey, 0x77883302);
        EXPECT_EQ(sip.mCallTableId[0], -1);
        EXPECT_EQ(sip.mDlgShmKey, 0x77883304);
        EXPECT_EQ(sip.mDlgTableId[0], -1);
        EXPECT_EQ(sip.mDlgTableId[2], -1);
        EXPECT_EQ(sip.mMaxBindNum, c.capa.mMaxBindNum);
        EXPECT_EQ(sip.mMaxSubsNum, c.capa.mMaxSubsNum);
        // Without binding data the keys and table ids must be 0, not -1: -1 marks a table that has
        // a key but no id yet.
        EXPECT_EQ(sip.mRegShmKey, c.bindKeys ? 0x77883301 : 0);
        EXPECT_EQ(sip.mSubsShmKey, c.bindKeys ? 0x77883303 : 0);
        EXPECT_EQ(sip.mRegTableId[0], c.bindKeys ? -1 : 0);
        EXPECT_EQ(sip.mSubsTableId[0], c.bindKeys ? -1 : 0);
        EXPECT_EQ(sip.mInitTpNum, c.tpNum);
        EXPECT_EQ(sip.mInitTrsNum, c.capa.mMaxTrsNum);
        EXPECT_EQ(sip.mInitMsgNum, c.capa.mMaxMsgNum);
        EXPECT_EQ(sip.mClustNum, c.ownClust);
        if (c.ownClust > 0) {
            EXPECT_EQ(sip.mClustIDs[0], 10u);
        }
        if (c.ownClust > 1) {
            EXPECT_EQ(sip.mClustIDs[1], 11u);
        }
        EXPECT_EQ(sip.mInstID, 0);
        EXPECT_EQ(sip.mCsmHandler, nullptr);
        EXPECT_EQ(sip.mGssHandler, nullptr);
        EXPECT_EQ(sip.mCreateShm, uFalse);
    }
}

// Division first, then the factor: 1.2 x (2 x (350 / 4)) = 208.8 is cut to
// 208, where 2 x 350 x 1.2 / 4 would give 210.
TEST(BcmUtilCapa, SinglePrecisionTruncatedAfterDivision)
{
    // Two clusters with two instances divide by 4. The result, 19968 + 2624 = 22592, is the one
    // the two-cluster row above gets from the store.
    BcmCapaFactor fc{SysType_icscf, 250000, 350, 120, 42000, 2, 2, 1.2f, 1800};
    BcmCapaInfo   capa;
    bcmUtilCalCapaInfo(fc, &capa);
    EXPECT_EQ(capa.mMaxTrsNum, 96u * 208 + 32 * 82);
    // A zero interval gives no registration rate at all, not the floor of 10.
    fc.mRegIntv = 0;
    bcmUtilCalCapaInfo(fc, &capa);
    EXPECT_EQ(capa.mMaxTrsNum, 96u * 208);
    EXPECT_EQ(capa.mMaxMsgNum, 6u * 208);
    // B-type gateways size transactions by calls alone.
    fc = {SysType_bgcf, 250000, 350, 120, 42000, 1, 2, 1.2f, 1800};
    bcmUtilCalCapaInfo(fc, &capa);
    // The 32 x 166 share of registrations is missing here, yet the message count still includes
    // them.
    EXPECT_EQ(capa.mMaxTrsNum, 96u * 420);
    EXPECT_EQ(capa.mMaxMsgNum, 6u * (420 + 2 * 166));
    EXPECT_EQ(capa.mMaxBindNum, 0u);
}

// Counts the sizing divides by: nothing is divided, every count is 0, one
// line names the count and the inputs are reported invalid.
TEST(BcmUtilCapa, UnusableCountsSizeNothing)
{
    struct Case {
        const char* what;
        B_sysType   type;
        CfgSpec     spec;
        const char* line;
    } cases[] = {
        {"no cluster", SysType_icscf, {{}, {}, 2, {}}, "cluster number(0) not usable"},
        {"no instance", SysType_icscf, {{}, {}, 0, {1}}, "instance number(0) not usable"},
        {"instance count 0xff", SysType_icscf, {{}, {}, 255, {1}}, "instance number(-1) not usable"},
        {"unknown system type", SysType_none, {}, "Unknown system type(0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CfgNode node(c.spec, false);
        ASSERT_TRUE(node.ok());
        ULogCapture   log("bcm-capa-bad", ULogCapture::kAllLevels, MOD_APP);
        BcmCapaFactor fc;
        bcmUtilGetCapaFactor(&fc, c.type);
        EXPECT_EQ(bcmUtilIsCapaFactorValid(&fc), uFalse);
        BcmCapaInfo capa;
        memset(&capa, 0xa5, sizeof(capa));
        bcmUtilCalCapaInfo(fc, &capa);
        // One sum covers all five: a count left unwritten would bring its 0xa5 bytes into it.
        EXPECT_EQ(capa.mMaxBindNum + capa.mMaxCallNum + capa.mMaxSubsNum + capa.mMaxTrsNum + capa.mMaxMsgNum, 0u);
        // Fetching, validating and sizing together may log the line only once.
        EXPECT_EQ(count(log.text(), c.line), 1) << log.text();

        SipCapaInfo sip, zero;
        memset(&sip, 0xa5, sizeof(sip));
        // Cleared by memset because memcmp also compares padding. On unusable counts the whole
        // record has to be zero, shared memory keys included.
        memset(&zero, 0, sizeof(zero));
        uLogSiteRestart(); // the same line again, from the same site
        bcmUtilGetSipCapa(c.type, &sip);
        EXPECT_EQ(memcmp(&sip, &zero, sizeof(sip)), 0);
        // The capture is still the same one, so the count is cumulative: one line from the direct
        // sizing and one from this call.
        EXPECT_EQ(count(log.text(), c.line), 2) << log.text();
    }
    EXPECT_EQ(bcmUtilIsCapaFactorValid(nullptr), uFalse);
    // A record made by hand whose product of counts wraps to 0.
    BcmCapaFactor fc{SysType_icscf, 1, 1, 1, 1, 0x10000, 0x10000, 1.2f, 1800};
    EXPECT_EQ(bcmUtilIsCapaFactorValid(&fc), uFalse);
}

TEST(BcmUtilCapa, AtMostTwoOwnClusters)
{
    // Clusters 10, 12 and 13 have their server here, 11 on the peer.
    CfgNode node({{}, {}, 2, {1, 2, 1, 1}}, false);
    ASSERT_TRUE(node.ok());
    ULogCapture log("bcm-capa-clust", ULogCapture::kAllLevels, MOD_APP);
    SipCapaInfo sip;
    bcmUtilGetSipCapa(SysType_icscf, &sip);
    EXPECT_EQ(sip.mClustNum, 2u);
    EXPECT_EQ(sip.mClustIDs[0], 10u);
    // Cluster 11 is skipped without using up a slot, so 12 comes second. Cluster 13 finds both
    // slots taken and is only logged.
    EXPECT_EQ(sip.mClustIDs[1], 12u);
    EXPECT_EQ(sip.mCreateShm, uFalse);
    // All four clusters count here, the peer's and the dropped one too: 2 x 4.
    EXPECT_EQ(sip.mInitTpNum, 8u);
    EXPECT_EQ(count(log.text(), "own cluster(13) over max(2)"), 1) << log.text();
}

TEST(BcmUtilCapa, StoreKeysAndNullRecords)
{
    CfgNode node({{}, {{"CSCF_FS_CALL_SHMKEY", 0x5100}, {"CSCF_FS_DIALOG_SHMKEY", 0x5101}}}, false);
    ASSERT_TRUE(node.ok());
    SipCapaInfo sip;
    bcmUtilGetSipCapa(SysType_icscf, &sip);
    EXPECT_EQ(sip.mCallShmKey, 0x5100);
    EXPECT_EQ(sip.mDlgShmKey, 0x5101);
    // Opened after the successful call above, so the lines checked below can only come from the
    // null calls.
    ULogCapture log("bcm-capa-null", ULogCapture::kAllLevels, MOD_APP);
    bcmUtilGetSipCapa(SysType_icscf, nullptr);
    bcmUtilGetCapaFactor(nullptr, SysType_icscf);
    EXPECT_TRUE(log.has("<bcmUtilGetCapaFactor> : pFC is NULL")) << log.text();
    // With no record to fill, the sizing still runs as far as logging its result.
    EXPECT_TRUE(log.has("<bcmUtilGetSipCapa> : CapaInfo....")) << log.text();
}

TEST(BcmUtilCapa, Printers)
{
    CfgNode node({}, false);
    ASSERT_TRUE(node.ok());
    BcmCapaFactor fc;
    bcmUtilGetCapaFactor(&fc, SysType_icscf);
    BcmCapaInfo capa;
    bcmUtilCalCapaInfo(fc, &capa);
    const std::string want = dataFile("icscf_defaults.txt");
    // Stops at a missing data file, which would otherwise show up as a confusing text mismatch.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(std::string(STR_BcmCapaFactor(&fc)) + STR_BcmCapaInfo(&capa), want);
    // The logged form carries the same texts, its line breaks escaped and
    // cut at the limit of a line at MIN.
    ULogCapture log("bcm-capa-print", LOG_MIN, MOD_APP);
    // Repeated only for its logging; the first call ran before the capture was open.
    bcmUtilCalCapaInfo(fc, &capa);
    std::string head;
    // Takes the expected text up to the label where the logged line is cut, and turns each line
    // break into a backslash and an n, as the log does.
    for (char ch : want.substr(0, want.find("FACTOR(")))
        head += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    EXPECT_TRUE(log.has("<bcmUtilCalCapaInfo> BcmCapaInfo.........................\\n" + head)) << log.text();
    EXPECT_TRUE(log.has("FACTOR(Engineering Factor)........ (cut: ")) << log.text();
    EXPECT_TRUE(log.has("<bcmUtilCalCapaInfo> CscfCallInfo...............")) << log.text();
}
