/*
 * Feeds OAM_CFG.ini files, made from one fixture text with small edits, to the configuration
 * reader and checks its global tables, its lookups and its log lines. Each test runs in a
 * temporary directory, since the reader looks for the file in the working directory first. The
 * tables are process-wide: uSwcInit fills them, the lookups and load lists build on them, and
 * TearDown frees them. Reading the log also empties it, so each check sees only the lines written
 * since the last one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USwc.h"

namespace {

// Pairs of text to find and text to put in its place, applied in order to every occurrence. The
// search text must match the fixture to the blank; one that matches nothing leaves the
// configuration as it was.
typedef std::vector<std::pair<std::string, std::string>> Edits;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string, so a log nobody has written yet simply
    // reads as empty.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // Goes on behind the inserted text, so a replacement that contains the search text is not
    // replaced again. The search text must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string hostName()
{
    char host[256];
    if (gethostname(host, sizeof(host)) != 0)
        return "";
    // gethostname need not terminate a name it had to cut.
    host[sizeof(host) - 1] = '\0';
    return host;
}

// Runs in a private working directory with JQ_HOME unset, the reader's lines
// going to a file there; both are put back afterwards.
class USwcFixture : public ::testing::Test {
protected:
    std::string  mDir;
    std::string  mLog;
    std::string  mHost;
    char         mCwd[PATH_MAX];
    std::string  mOldHome;
    bool         mHadHome = false;
    unsigned int mSavedLev = 0;
    unsigned int mSavedMask = 0;
    char         mSavedDest[sizeof(g_destFile)];

    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/uswctestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        mLog = mDir + "/swc.log";
        mHost = hostName();
        ASSERT_FALSE(mHost.empty());
        // Taken before the chdir, as TearDown needs the way back.
        ASSERT_NE(getcwd(mCwd, sizeof(mCwd)), nullptr);
        ASSERT_EQ(chdir(mDir.c_str()), 0);
        const char* home = getenv("JQ_HOME");
        mHadHome = home != nullptr;
        if (mHadHome)
            mOldHome = home;
        unsetenv("JQ_HOME");
        mSavedLev = g_logLev;
        mSavedMask = g_procMask;
        memcpy(mSavedDest, g_destFile, sizeof(mSavedDest));
        // These levels and the module mask below let the reader's lines through to the file that
        // takeLog reads.
        g_logLev = LOG_FILE | LOG_CRIT | LOG_MIN | LOG_DEB1;
        g_procMask = MOD_APP;
        snprintf(g_destFile, sizeof(g_destFile), "%s", mLog.c_str());
    }

    void TearDown() override
    {
        // The tables are global and would otherwise carry one test's systems and blocks into the
        // next.
        FreeSysInfo();
        FreeBlkInfo();
        g_logLev = mSavedLev;
        g_procMask = mSavedMask;
        memcpy(g_destFile, mSavedDest, sizeof(mSavedDest));
        if (mHadHome)
            setenv("JQ_HOME", mOldHome.c_str(), 1);
        else
            unsetenv("JQ_HOME");
        // Leaves the directory before deleting it; the error code keeps a failed removal from
        // throwing.
        EXPECT_EQ(chdir(mCwd), 0);
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }

    // The fixture file with the edits applied, host name filled in.
    std::string config(const Edits& edits = Edits()) const
    {
        std::string text = readFile(std::string(ZOVE_TEST_DATA_DIR) + "/data/oam_cfg.ini");
        // Edits come before the host name is filled in, so they can match @HOST@ or bring in new
        // ones. The "host not listed" and "too many sections" cases depend on this order.
        for (const auto& e : edits)
            replaceAll(text, e.first, e.second);
        replaceAll(text, "@HOST@", mHost);
        return text;
    }

    void writeConfig(const Edits& edits = Edits()) const { writeFile("OAM_CFG.ini", config(edits)); }

    std::string takeLog()
    {
        std::string s = readFile(mLog);
        // Without this, a line from an earlier step could satisfy a later check.
        unlink(mLog.c_str());
        return s;
    }
};

}  // namespace

TEST_F(USwcFixture, InitReadsLayoutAndIdentity)
{
    writeConfig();
    ASSERT_TRUE(uSwcInit("ZOVE", 1));

    EXPECT_EQ(SWC_numSys, 4);
    EXPECT_STREQ(SWC_mySysName, mHost.c_str());
    EXPECT_EQ(SWC_mySysID, 1u);
    EXPECT_STREQ(SWC_myCompName, "PAIR");
    EXPECT_EQ(SWC_myCompID, 0);
    EXPECT_STREQ(SWC_myBlkName, "ZOVE");
    EXPECT_EQ(SWC_myInstID, 1);
    EXPECT_EQ(SWC_myBlkID, 26);
    // An entity ID packs the system into the top byte, the block from bit 8 up and the instance
    // into the low byte: system 1, block 0x1A, instance 1 give 0x01001A01.
    EXPECT_EQ(SWC_myEntID, (1u << 24) | (26u << 8) | 1u);
    // The instance number picks the port from the block's list: 5000 for instance 0, 5001 for
    // instance 1.
    EXPECT_EQ(SWC_myPortID, 5001);

    Swc_SysInfoType sys;
    // The name is matched without regard to case.
    ASSERT_TRUE(uSwcGetSysInfo("mate", &sys));
    EXPECT_EQ(sys.sysID, 2u);
    EXPECT_STREQ(sys.compName, "PAIR");
    EXPECT_STREQ(sys.CIMP_loc, "EMSSYS");
    ASSERT_TRUE(uSwcGetCurSysInfo(&sys));
    EXPECT_EQ(sys.sysID, 1u);
    EXPECT_EQ(SWC_sysComp[1].redundancy, DU_LOADSHARE);
    EXPECT_EQ(SWC_sysComp[0].redundancy, DU_ACTSBY);
    EXPECT_EQ(SWC_sysComp[0].numSys, 2);

    Swc_BlkInfoType blk;
    ASSERT_TRUE(uSwcGetBlkInfo("ZOVE", &blk));
    EXPECT_EQ(blk.numInst, 3);
    EXPECT_EQ(blk.portID[0], 5000);
    EXPECT_EQ(blk.portID[2], 21);  // ftp, from the services database
    EXPECT_STREQ(blk.blkPath, "/home/zove");
    EXPECT_EQ(uSwcBlkName2ID("ICSM"), 26);  // "1A" reads as "0x1A"
    ASSERT_TRUE(uSwcGetBlkInfo("OAMM", &blk));
    EXPECT_EQ(blk.entID, (4u << 24) | (0x2bu << 8));  // EMS blocks sit on the CIMP location
    // Instance 7 is accepted although the block has three; the number just goes into the low byte.
    ASSERT_TRUE(uSwcGetBlkInstInfo("ZOVE", &blk, 7));
    EXPECT_EQ(blk.entID, (1u << 24) | (26u << 8) | 7u);

    // Systems 1 and 2 are each other's partner. System 3 has none and 99 does not exist; both give
    // 0, which is why no system may be configured with ID 0.
    EXPECT_EQ(uSwcGetPairSysID(1), 2u);
    EXPECT_EQ(uSwcGetPairSysID(2), 1u);
    EXPECT_EQ(uSwcGetPairSysID(3), 0u);
    EXPECT_EQ(uSwcGetPairSysID(99), 0u);
    // A component name resolves as well: PAIR gives 1, the ID of one of its two systems. Unknown
    // names give 0 and unknown IDs an empty string, never null.
    EXPECT_EQ(uSwcSysName2ID("PAIR"), 1u);
    EXPECT_EQ(uSwcSysName2ID("META"), 3u);
    EXPECT_EQ(uSwcSysName2ID("nobody"), 0u);
    EXPECT_STREQ(uSwcSysID2Name(2), "MATE");
    EXPECT_STREQ(uSwcSysID2Name(77), "");
    EXPECT_STREQ(uSwcBlkID2Name(0x2b), "OAMM");
    EXPECT_STREQ(uSwcBlkID2Name(0x99), "");
    EXPECT_EQ(uSwcBlkName2ID("NOPE"), 0);

    Swc_SysInfoType* all = nullptr;
    EXPECT_TRUE(uSwcGetCurSysInfoAll(&all));
    // The caller gets the global table itself, not a copy, so the pointer must not be used after
    // the tables are freed.
    EXPECT_EQ(all, SWC_sysInfo);
    Swc_BlkInfoType* blks = nullptr;
    EXPECT_TRUE(uSwcGetCurBlkInfoAll(&blks));
    EXPECT_EQ(blks, SWC_blkInfo);

    EXPECT_NE(takeLog().find("[SWC] Sys(MATE) Comp(PAIR)"), std::string::npos);

    // The readers never fill a system's own block list.
    EXPECT_FALSE(isExistBlkFromSystem(mHost.c_str(), "ZOVE"));
    EXPECT_NE(takeLog().find("unknown blkname(ZOVE)"), std::string::npos);

    EXPECT_TRUE(uSwcSetSysID_for_CIMP("ZOVE", nullptr, "OAMM"));
    // The call clears the system byte and keeps the rest: for OAMM 0x04002B00 becomes 0x00002B00.
    EXPECT_EQ(SWC_blkInfo[0].entID, 26u << 8);
    EXPECT_EQ(SWC_blkInfo[2].entID, 0x2bu << 8);
    EXPECT_EQ(uSwcFree(), 0);
}

TEST_F(USwcFixture, InitFailures)
{
    struct Case {
        const char* name;
        Edits       edits;
        const char* blk;
        // Every text listed must close its log line, because the check adds the newline to it.
        std::vector<std::string> lines;
    } cases[] = {
        {"system id 0", {{"MATE      2", "MATE      0"}}, "ZOVE", {"SYSTEM MATE Cannot Use ID 0"}},
        {"block without port",
         {{"ICSM   1A     /home/icsm  6000", "ICSM   1A     /home/icsm"}},
         "ZOVE",
         {"Service/Port is not Defined"}},
        {"unknown service",
         {{"5001 ftp", "5001 nosuchservice_zq"}},
         "ZOVE",
         {"nosuchservice_zq is not defined in /etc/service"}},
        {"host not listed",
         {{"@HOST@", "nothishost"}},
         "ZOVE",
         {"<SWC CFG> No such sysInfo: sysName(" + hostName() + ")", "<SWC> uSwcGetCurSysInfo() fail"}},
        {"own block not listed", {}, "NOPE", {"<SWC CFG> No such blkInfo: blkName(NOPE)", "No BlockInfo: blk(NOPE)"}},
        {"no CIMP location", {{"[CIMP_LOCATION]", "[CIMP_GONE]"}}, "ZOVE",
         {"SWC Init read error: sec(CIMP_LOCATION)"}},
        {"no components", {{"[COMPONENT]", "[COMPONENT_GONE]"}}, "ZOVE", {"IN_GetSection COMPONENT err"}},
        {"no block list", {{"[BLOCK_INFO]", "[BLOCK_GONE]"}}, "ZOVE", {"Init read error: sec(BLOCK_INFO)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.edits);
        EXPECT_FALSE(uSwcInit(c.blk, 0));
        // Taken once and kept, since a second take would find the log empty.
        std::string log = takeLog();
        for (const std::string& line : c.lines)
            EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
    }
}

TEST_F(USwcFixture, FileLookupAndUninitialisedLookups)
{
    Swc_SysInfoType sys;
    // Nothing has called uSwcInit in this test yet, so the lookups must fail cleanly on empty
    // tables.
    EXPECT_FALSE(uSwcGetSysInfo("MATE", &sys));
    EXPECT_FALSE(uSwcSetSysID_for_CIMP("ZOVE", nullptr, nullptr));
    EXPECT_NE(takeLog().find("<SWC> Library is not initialized"), std::string::npos);

    EXPECT_FALSE(uSwcInit("ZOVE", 0));
    // With JQ_HOME unset the reader falls back to "." as the home, as the path in the message
    // shows.
    EXPECT_NE(takeLog().find("./COMMON/config/OAM_CFG.ini Not Found or Read Err"), std::string::npos);

    // Not in the working directory: under $JQ_HOME/COMMON/config.
    std::filesystem::create_directories(mDir + "/home/COMMON/config");
    writeFile(mDir + "/home/COMMON/config/OAM_CFG.ini", config());
    setenv("JQ_HOME", (mDir + "/home").c_str(), 1);
    EXPECT_TRUE(uSwcInit("ZOVE", 0));
    EXPECT_EQ(SWC_myPortID, 5000);
}

TEST_F(USwcFixture, SectionReaderLimits)
{
    std::string v254, v255;
    // Makes v0 to v253, the most values one line may hold. One more makes the whole section fail
    // instead of being cut.
    for (int i = 0; i < 254; i++)
        v254 += " v" + std::to_string(i);
    v255 = v254 + " last";
    writeFile("OAM_CFG.ini", "[EMPTY]\n[MANY]\nf" + v254 + "\n[TOO_MANY]\nf" + v255 +
                                 "\n[X]\na 1 #2 3\n# gone\n  \nb\n[Y]\nc 1\n[X]\nd 4\n");

    xi32 n = -1;
    // Section names match without regard to case. The array belongs to the caller, who returns it
    // through IN_FreeSection with the same count.
    Swc_CfgInfoType* items = IN_GetSection("many", &n);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(items[0].numValue, 254);
    EXPECT_STREQ(items[0].value[253], "v253");
    IN_FreeSection(items, n);

    EXPECT_EQ(IN_GetSection("TOO_MANY", &n), nullptr);
    EXPECT_EQ(n, 0);
    // A section without entries looks the same to the caller as one that is absent: null in both
    // cases.
    EXPECT_EQ(IN_GetSection("EMPTY", &n), nullptr);
    EXPECT_EQ(IN_GetSection("ABSENT", &n), nullptr);

    // Only the first block under the header; a value starting with '#' ends the line.
    items = IN_GetSection("X", &n);
    // Two entries, a and b: comment and blank lines are skipped, and d under the second [X] is not
    // reached. For a only "1" counts, as "#2" ends its values.
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(items[0].field, "a");
    EXPECT_EQ(items[0].numValue, 1);
    EXPECT_STREQ(items[0].section, "X");
    EXPECT_STREQ(items[1].field, "b");
    EXPECT_EQ(items[1].numValue, 0);
    IN_FreeSection(items, n);
    // The reader's global file handle must be null again once a section has been read, also after
    // the failed reads above.
    EXPECT_EQ(fp_local, nullptr);
}

TEST_F(USwcFixture, LoadLists)
{
    writeConfig();
    ASSERT_TRUE(uSwcInit("ZOVE", 0));
    ASSERT_TRUE(uSwcGetLoadInfo(mHost.c_str()));

    EXPECT_EQ(loadSection.sysID, 1u);
    // The section that does not exist still takes its place in the list, with no entries and a
    // warning, so the load as a whole succeeds.
    EXPECT_EQ(loadSection.numSection, 3);
    EXPECT_STREQ(loadSection.section[2], "MISSING_SEC");
    EXPECT_EQ(loadSection.numloadEntry[0], 2);
    EXPECT_EQ(loadSection.numloadEntry[1], 1);
    EXPECT_EQ(loadSection.numloadEntry[2], 0);

    // The first index is the section's place in the host's list, the second the entry within it.
    const Load_Entry& z = loadEntry[0][0];
    EXPECT_STREQ(z.blkINFO.blkName, "ZOVE");
    EXPECT_EQ(z.priority, AC_NORM);
    EXPECT_EQ(z.wtime, 3);
    // Each argument is followed by a blank, hence the one at the end. The number after -i also
    // becomes the instance in the entity ID.
    EXPECT_STREQ(z.argINFO, "-i 1 ");
    EXPECT_EQ(z.blkINFO.entID & 0xFF, 1u);
    const Load_Entry& i = loadEntry[0][1];
    EXPECT_EQ(i.priority, AC_CRI);
    EXPECT_EQ(i.blkINFO.entID & 0xFF, 0u);  // instance 300 does not fit a byte
    EXPECT_EQ(loadEntry[1][0].priority, AC_ONES);
    EXPECT_STREQ(loadEntry[1][0].argINFO, "-d ");

    std::string log = takeLog();
    EXPECT_NE(log.find("WARNING! Not Exist: (MISSING_SEC) Section"), std::string::npos);
    EXPECT_NE(log.find("i=0, MATE, " + mHost), std::string::npos);

    // The MMS list holds every entry one after the other.
    ASSERT_TRUE(MMS_InitLoadInfo("PAIR"));
    ASSERT_NE(MMS_loadEntry, nullptr);
    // Two entries of the first section come before it, so index 2 here is loadEntry[1][0].
    EXPECT_STREQ(MMS_loadEntry[2].blkINFO.blkName, "OAMM");
    log = takeLog();
    EXPECT_NE(log.find("calloc sysID(1)"), std::string::npos);
    EXPECT_NE(log.find("End sysID(1)"), std::string::npos);

    ASSERT_TRUE(uSwcGetLoadInfo("MATE"));
    // The second call replaces the first host's list of three rather than adding to it.
    EXPECT_EQ(loadSection.numSection, 1);
}

TEST_F(USwcFixture, BadLoadListsFailWithoutExiting)
{
    // Builds 21 section names, S0 to S20, one line that the reader refuses while giving the count
    // in its message.
    std::string many = "@HOST@  ";
    for (int s = 0; s < 21; s++)
        many += " S" + std::to_string(s);
    struct Case {
        const char* name;
        Edits       edits;
        std::string line;
    } cases[] = {
        {"unknown block", {{"ICSM   CRI", "NOPE   CRI"}}, "BLK NOPE NO EXIST"},
        {"too few values", {{"-i 300", ""}}, "BLK ICSM Err"},
        {"too many sections", {{"@HOST@   LOAD_A LOAD_B MISSING_SEC", many}}, "Syntax err:numSs(" + hostName() + ")(21)"},
        {"no host section", {{"[HOST]", "[HOST_GONE]"}}, "HOST read err  (" + hostName() + ")(0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.edits);
        // Succeeds in every case: uSwcInit does not look at the load lists, so their faults show
        // only when a load is asked for.
        ASSERT_TRUE(uSwcInit("ZOVE", 0));
        // Drops the lines of the init, so the check below can match only what the two load calls
        // wrote.
        takeLog();
        EXPECT_FALSE(uSwcGetLoadInfo(mHost.c_str()));
        EXPECT_FALSE(MMS_InitLoadInfo(mHost.c_str()));
        EXPECT_NE(takeLog().find(c.line + "\n"), std::string::npos);
    }

    writeConfig();
    ASSERT_TRUE(uSwcInit("ZOVE", 0));
    // Leaves the block count at 0 while the systems stay, so the load is refused for want of
    // blocks even though the file is sound.
    FreeBlkInfo();
    EXPECT_FALSE(uSwcGetLoadInfo(mHost.c_str()));
    EXPECT_NE(takeLog().find("SWC_numBlk[0] is Invalid"), std::string::npos);
}
