// Per-protocol trace checks against the trace-job table and reports through
// an agent whose trace library sends over a recording link.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AComTestUtil.h"
#include "AlTestUtil.h"
#include "AlTrsTestUtil.h"
#include "BASE/Util/USysV.h"
#include "CFS/OAMA/Al/Oal/Oal.h"
#include "CFS/OAMA/Al/Oal/OalTrc.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"

namespace {

// Drives the ccCheckTrace and ccReportTrace functions end to end. The fixture brings up a
// simulated configuration segment and an empty trace-job table, and a test that needs the agent
// then calls start(). Jobs are written straight into the table by job(), the checks look them up,
// and reports end up as packs in the recording link, where sent() takes them apart. TearDown stops
// the agent before it removes what the agent uses. One more test, without the fixture, has a
// Python script read a dumped CcTrcJobs.
constexpr key_t kJobs = 0x0A5E4002;
constexpr xui32 kDm = 0x29000101;

// Size 0 without IPC_CREAT only looks up an existing segment, so with no table left the id is
// negative and nothing happens. SetUp and TearDown can both call it blindly.
void removeJobs()
{
    int id = shmget(kJobs, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// What one sent trace response carries.
struct Sent {
    OaMsgHeader     head{};
    OalTraceResInfo info{};
    std::string     detail;
};

// SetUp does not start the agent, so that a test can also cover the calls made before it exists.
class OalTrc : public altest::TrsTest {
protected:
    std::unique_ptr<acomtest::TempHome> home;
    std::unique_ptr<OalEntity>          ent;
    AlDmInfo                            dm0 = dm(kDm, alMsgBdlTypeNone);
    xc8*                                table = nullptr;

    void SetUp() override
    {
        altest::TrsTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        char b[32];
        // The key takes the low 16 bits of the process id to keep parallel runs apart: pid 4660
        // (0x1234) gives 0x5ae21234. It must be in the environment before scfgOpen(), since the
        // open reads it there.
        snprintf(b, sizeof(b), "0x%x", 0x5AE20000u + ((unsigned)getpid() & 0xFFFF));
        setenv(SCFG_SHMKEY_ENV, b, 1);
        // While one open is in force a second one changes nothing, so an earlier one would keep
        // the old segment.
        while (scfgIsOpen())
            scfgClose();
        oaUtilClearIdCache();
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        std::string out;
        ASSERT_EQ(acomtest::runCmd(std::string(ZURE_SIM_PATH) + " up " ZOVE_TEST_DATA_DIR "/oal_trc_store.cfg", &out),
                  0)
            << out;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        // A leftover table could hold old jobs, so it is made anew and zeroed.
        removeJobs();
        void* p = nullptr;
        ASSERT_GE(uShmOpen(kJobs, OAL_TRACE_JOB_SHM_SIZE, &p), 0);
        table = static_cast<xc8*>(p);
        memset(table, 0, OAL_TRACE_JOB_SHM_SIZE);
        home = std::make_unique<acomtest::TempHome>();
        mkdir((home->dir() + "/COMMON/log").c_str(), 0755);
    }
    void TearDown() override
    {
        // The agent goes first, while the table and the home directory still exist. The table is
        // detached as well, because IPC_RMID frees a segment only once the last attachment is
        // gone.
        stop();
        shmdt(table);
        removeJobs();
        home.reset();
        while (scfgIsOpen())
            scfgClose();
        acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
        unsetenv(SCFG_SHMKEY_ENV);
        oaUtilClearIdCache();
        altest::TrsTest::TearDown();
    }
    // The agent: trace library towards one collector over the recording
    // link, its own log, and the process-wide pointer.
    void start()
    {
        ent.reset(new OalEntity());
        // A failed ASSERT in a helper leaves only the helper, and the test body runs on.
        // g_OalEntity is set last, so it stays null in that case.
        ASSERT_EQ(oalInitLog(0, "ZOVE_OAL.log", ent.get()), oalRtn_Success);
        AlInitOpt opt{};
        opt.mBk = w;
        strcpy(opt.mBlkInfo.mName, "ZOVE");
        opt.mLibMask = 0x02;
        opt.mNtfyCb = {altest::Link::sCb, &link};
        opt.mAppTx = txInfo;
        opt.mDmList = {1, &dm0};
        opt.mLibInfo[oalLib_Trace].mDmId.mValue = kDm;
        ASSERT_EQ(alMgInit(&opt, &ent->mAlMg), oaRtnSuccess);
        g_OalEntity = ent.get();
    }
    void stop()
    {
        // mAlMg is null when start() never ran or failed early; then there is only the entity to
        // drop. mShmPtr is read before alMgTerm() ends the manager.
        if (ent && ent->mAlMg != nullptr) {
            if (ent->mShmPtr[oalLib_Trace] != nullptr)
                shmdt(ent->mShmPtr[oalLib_Trace]);
            alMgTerm(ent->mAlMg);
            ent->mAlMg = nullptr;
        }
        ent.reset();
        g_OalEntity = nullptr;
    }
    void job(int slot, xui32 id, const char* cgDn, const char* cgSvc = "")
    {
        // The table is a plain array of these records, so slot 3 starts at 3 * sizeof(d). Fields
        // not given stay zero, and strcpy needs both texts to fit.
        OalTraceReqRegData d{};
        d.mJobId = id;
        strcpy(d.mItem.mCgDn, cgDn);
        strcpy(d.mItem.mCgSvc, cgSvc);
        memcpy(table + slot * sizeof(d), &d, sizeof(d));
    }
    Sent sent(size_t i) const
    {
        // Behind the header and the response body come two parts, each with a 4-byte length in
        // front: the info, then the detail. With l1 = 100 the second length sits at enc + 104 and
        // the text at enc + 108. at() throws if fewer packs were sent.
        Sent        s;
        const auto& b = link.packs.at(i).bytes;
        oaMsgGetHeader(b.data(), &s.head);
        const xuc8* enc = b.data() + OA_MSG_HEADER_SIZE + sizeof(OaMsgBdAmRes);
        xui32       l1 = oaMsgGetU32(enc, 0);
        // A shorter info leaves the rest of the struct zero and a longer one is cut, while the
        // offsets below still step over the whole l1.
        memcpy(&s.info, enc + 4, l1 < sizeof(s.info) ? l1 : sizeof(s.info));
        xui32 l2 = oaMsgGetU32(enc, 4 + l1);
        s.detail.assign((const char*)enc + 8 + l1, l2);
        if (!s.detail.empty() && s.detail.back() == '\0')
            s.detail.pop_back();
        return s;
    }
};

TEST_F(OalTrc, NothingBeforeTheAgent)
{
    altest::LogCapture log(LOG_MIN | LOG_DEB0);
    CcTrcJobs          j{};
    EXPECT_EQ(ccCheckTrace_SIP("a", "b", "1", "2", &j), uFalse);
    EXPECT_EQ(ccCheckTrace_DIAMETER("a", "b", "p", "q", &j), uFalse);
    EXPECT_EQ(ccCheckTrace_DNS("a", "b", "1", "2", &j), uFalse);
    EXPECT_EQ(ccCheckTrace_SVC("a", "b", "1", "2", &j), uFalse);
    EXPECT_EQ(ccCheckTrace_mVoIP_SIP("1", "2", "s", "t", &j), uFalse);
    EXPECT_EQ(ccCheckTrace_mVoIP_MSCS("1", "2", "s", "t", &j), uFalse);
    EXPECT_EQ(ccCheckTrace_mVoIP_mSS("1", "s", &j), uFalse);
    EXPECT_TRUE(log.has("ccCheckTrace_SIP First Call ccOalInit() !!"));
    EXPECT_TRUE(log.has("ccCheckTrace_mVoIP_mSS First Call ccOalInit() !!"));
    // Brief and detail are both given, so the refusal comes from the missing agent.
    EXPECT_EQ(ccReportTrace_SIP(&j, "a", "b", "1", "2", "INVITE", "x", nullptr), uFalse);
    EXPECT_TRUE(log.has("ccReportTrace First Call ccOalInit() !!"));

    // The DIAMETER check's line is the one at MIN.
    altest::LogCapture min(LOG_MIN);
    ccCheckTrace_DIAMETER("a", "b", "p", "q", &j);
    ccCheckTrace_SIP("a", "b", "1", "2", &j);
    EXPECT_TRUE(min.has("ccCheckTrace_DIAMETER First Call"));
    EXPECT_FALSE(min.has("ccCheckTrace_SIP First Call"));
}

TEST_F(OalTrc, ChecksFillTheJobs)
{
    start();
    job(3, 33, "555");
    job(9, 99, "55");
    CcTrcJobs j;
    // With 0xFF everywhere first, unused ids that come back as 0 prove that the check cleared
    // them.
    memset(&j, 0xFF, sizeof(j));
    // 05551 hits both 555 and 55 despite its leading zero and the digits behind. The ids come
    // packed from index 0 in table order, although the jobs sit in slots 3 and 9.
    ASSERT_EQ(ccCheckTrace_SIP("10.0.0.1", "10.0.0.2", "05551", "777", &j), uTrue);
    EXPECT_EQ(j.JobID[0], 33u);
    EXPECT_EQ(j.JobID[1], 99u);
    for (int i = 2; i < 10; i++)
        EXPECT_EQ(j.JobID[i], 0u);
    EXPECT_EQ(j.mSubsId[0], '\0');
    // No match: a cleared record.
    memset(&j, 0xFF, sizeof(j));
    EXPECT_EQ(ccCheckTrace_SIP("10.0.0.1", "10.0.0.2", "4", "777", &j), uFalse);
    EXPECT_EQ(j.JobID[0], 0u);

    // A 40-character service survives a check whole (cut at 63), a percent
    // sign is only text.
    memset(table, 0, OAL_TRACE_JOB_SHM_SIZE);
    std::string svc(40, 's');
    job(0, 7, "12%s", svc.c_str());
    EXPECT_EQ(ccCheckTrace_mVoIP_mSS("12%s", svc.c_str(), &j), uTrue);
    EXPECT_EQ(j.JobID[0], 7u);
    // One character more in the service is no match, whereas a number may go on after the job's:
    // 0012%s9 hits 12%s below.
    EXPECT_EQ(ccCheckTrace_mVoIP_mSS("12%s", (svc + "x").c_str(), &j), uFalse);
    EXPECT_EQ(ccCheckTrace_DNS("", "", "0012%s9", "", &j), uTrue);
    EXPECT_EQ(ccCheckTrace_SIP(nullptr, nullptr, nullptr, nullptr, nullptr), uFalse);
}

TEST_F(OalTrc, ReportsReachTheCollector)
{
    start();
    altest::LogCapture log(LOG_INFO | LOG_MIN | LOG_MAJ);
    CcTrcJobs          j{};
    // The gaps are on purpose: ids at index 1 and 3 must arrive as a list of two, 17 then 5,
    // without the zero entries.
    j.JobID[1] = 17;
    j.JobID[3] = 5;
    timeval     t{1700000000, 250};
    std::string detail = "INVITE sip:b@x SIP/2.0\r\nAuthorization: Digest response=\"abc123\"\r\nVia: SIP/2.0/UDP h\r\n\r\n";
    ASSERT_EQ(ccReportTrace_SIP(&j, "10.0.0.1", "10.0.0.2", "555", "666", "INVITE", detail.c_str(), &t), uTrue);
    ASSERT_EQ(link.packs.size(), 1u);
    Sent s = sent(0);
    EXPECT_EQ(s.head.mType, oaMsgTypeResponse);
    EXPECT_EQ(s.head.mSrcId.mMod, oaModIdAlTrc);
    EXPECT_EQ(s.info.mTraceChoice, OalTraceResChoice_Protocol);
    const OalTraceResProtocol& p = s.info.u.mProtocol;
    ASSERT_EQ(p.mJobIdList.mCount, 2u);
    EXPECT_EQ(p.mJobIdList.mIds[0], 17u);
    EXPECT_EQ(p.mJobIdList.mIds[1], 5u);
    EXPECT_EQ(p.mProtocolType, 1u);
    EXPECT_EQ(p.mResult, uTrue);
    EXPECT_STREQ(p.mItem.mSrcIP, "10.0.0.1");
    EXPECT_STREQ(p.mItem.mCdDn, "666");
    EXPECT_EQ(p.mMsgTimeSec, 1700000000u);
    EXPECT_EQ(p.mMsgTimeMcr, 250u);
    EXPECT_STREQ(p.mMsgBrief, "INVITE");
    // The collector gets the text as it was; the log hides the credentials.
    EXPECT_EQ(s.detail, detail);
    EXPECT_TRUE(log.has("Authorization: ****"));
    EXPECT_FALSE(log.has("abc123"));
    EXPECT_TRUE(log.has("ccReportTrace_SIP IP(10.0.0.1 10.0.0.2) Cg(555) Cd(666) brief(INVITE) detail:"));

    // Mandatory texts: nothing sent, no crash.
    log.clear();
    EXPECT_EQ(ccReportTrace_SIP(&j, "a", "b", "1", "2", nullptr, "x", nullptr), uFalse);
    EXPECT_TRUE(log.has("ccReportTrace Trace Message(Brief) is Mandatory field"));
    EXPECT_EQ(ccReportTrace_DIAMETER(&j, "a", "b", "pu", "pr", "UAR", nullptr, nullptr), uFalse);
    EXPECT_TRUE(log.has("ccReportTrace Trace Message(detail) is Mandatory field"));
    // The text is logged even when the report is refused, with a null detail written as (null).
    EXPECT_TRUE(log.has("PRID(pr) PUID(pu) brief(UAR) detail:\n(null)"));
    EXPECT_EQ(link.packs.size(), 1u);

    // The longest detail a pack can carry.
    std::string big(70000, 'd');
    ASSERT_EQ(ccReportTrace_DNS(&j, "a", "b", "1", "2", "Q", big.c_str(), nullptr), uTrue);
    EXPECT_TRUE(log.has("ccReportTrace pTrcMsg->mMsgDetailLen = 70000 too Long"));
    ASSERT_EQ(link.packs.size(), 2u);
    // The two refused reports in between used up no message number.
    EXPECT_EQ(link.packs[1].head.mMsgNum, 1u);
    s = sent(1);
    EXPECT_EQ(s.info.u.mProtocol.mMsgDetailLen, 64015u);
    EXPECT_EQ(s.detail.size(), 64015u);
}

TEST_F(OalTrc, VoipReports)
{
    start();
    altest::LogCapture log(LOG_INFO | LOG_MIN);
    // No job id is set, yet the reports below go out.
    CcTrcJobs          j{};
    std::string        svc(40, 'v'), msg(200, 'm');
    ASSERT_EQ(ccReportTrace_mVoIP_SIP(&j, "a", "b", "1", "2", svc.c_str(), svc.c_str(), "INVITE", "x", nullptr, uFalse,
                                      msg.c_str()),
              uTrue);
    Sent s = sent(0);
    // Each text is cut to leave room for its terminator: 40 characters become 31, the 200 of the
    // message become 127.
    EXPECT_EQ(std::string(s.info.u.mProtocol.mItem.mCgSvc), std::string(31, 'v'));
    EXPECT_EQ(std::string(s.info.u.mProtocol.mItem.mCdSvc), std::string(31, 'v'));
    EXPECT_EQ(std::string(s.info.u.mProtocol.mResultMsg), std::string(127, 'm'));
    EXPECT_EQ(s.info.u.mProtocol.mResult, uFalse);
    EXPECT_EQ(s.info.u.mProtocol.mProtocolType, 32u);

    // A Device address is replaced by the number, as the next report shows. Both sides are Device
    // here and the number is null, so the report is refused.
    EXPECT_EQ(ccReportTrace_mVoIP_mSS(&j, "a", OalTraceIPType_Device, "b", OalTraceIPType_Device, nullptr, "s", "B",
                                      "x", nullptr, uTrue, nullptr),
              uFalse);
    EXPECT_TRUE(log.has("Error [null Dn]"));
    EXPECT_EQ(link.packs.size(), 1u);
    std::string dn(40, '9');
    ASSERT_EQ(ccReportTrace_mVoIP_mSS(&j, "10.0.0.1", OalTraceIPType_IntServer, "b", OalTraceIPType_Device,
                                      dn.c_str(), svc.c_str(), "B", "x", nullptr, uTrue, nullptr),
              uTrue);
    s = sent(1);
    EXPECT_STREQ(s.info.u.mProtocol.mItem.mSrcIP, "10.0.0.1");
    // The Device side carries the number, cut to 31 digits, instead of b; the IntServer side above
    // keeps its address.
    EXPECT_EQ(std::string(s.info.u.mProtocol.mItem.mDestIP), std::string(31, '9'));
    EXPECT_EQ(std::string(s.info.u.mProtocol.mItem.mCgDn), std::string(31, '9'));
    EXPECT_EQ(std::string(s.info.u.mProtocol.mItem.mCgSvc), std::string(31, 'v'));
    EXPECT_STREQ(s.info.u.mProtocol.mItem.mCdDn, "");
    EXPECT_EQ(s.info.u.mProtocol.mProtocolType, 64u);
    EXPECT_TRUE(log.has("ccReportTrace_mVoIP_mSS SrcIP(10.0.0.1) SrcIPType(1) DestIP(" + std::string(31, '9') +
                        ") DestIPType(0)"));
}

TEST(OalTrcLayout, JobsAgreeWithAnIndependentReader)
{
    if (acomtest::runCmd("command -v python3") != 0)
        GTEST_SKIP() << "python3 missing: the independent reader did not run";
    CcTrcJobs j{};
    j.JobID[0] = 17;
    // The highest value must print as 4294967295, which shows that the reader takes the ids as
    // unsigned.
    j.JobID[9] = 0xFFFFFFFF;
    strcpy(j.mSubsId, "sip:alice@home");
    std::string path = "/tmp/cctrcjobs-" + std::to_string(getpid()) + ".bin";
    {
        // The inner block closes the stream, so the bytes are in the file before the script opens
        // it.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(&j), sizeof(j));
    }
    std::string out;
    EXPECT_EQ(acomtest::runCmd("python3 " ZOVE_TEST_DATA_DIR "/CcTrcJobs.py " + path, &out), 0);
    unlink(path.c_str());
    EXPECT_EQ(out, "size 168 ids 17,0,0,0,0,0,0,0,0,4294967295 subs sip:alice@home\n");
}

} // namespace
