/*
 * Pins the byte layout of the configuration segment and the rules for opening and closing it. The
 * layout tests compare computed sizes and the headers of a fresh segment with fixed numbers, read
 * through a plain mapping and by a separate script. The open tests damage those headers through a
 * raw mapping and watch the attach count to see that a refused open leaves no mapping behind. One
 * test runs in its own IPC namespace to obtain segment ID 0. Other processes map the same bytes,
 * so a changed number here means an incompatible layout.
 */
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScfgTestUtil.h"
#include "UTestSupport.h"

using namespace scfgtest;

namespace {

constexpr key_t kKeyOpen = 0x5C0F0001;
constexpr key_t kKeyTool = 0x5C0F0002;

// Offsets of the 13 table headers in segment order, each a multiple of 1024. The last, index 12,
// is the block-status table.
const std::array<xui32, 13> kTableAt = {0x800,    0x20D000, 0x20E800, 0x210000, 0x225C00, 0x251000, 0x253C00,
                                        0x295800, 0x2A9C00, 0x3E2000, 0x45A400, 0x46C800, 0x48AC00};
// End of the last table, rounded up to a page. Application mode compares it with the size stored
// in the segment.
constexpr xui32 kLayoutSize = 0x9F3000;

std::string run(const std::string& cmd)
{
    std::string out;
    utRunCmd(cmd, &out);
    return out;
}

bool haveTool(const char* tool)
{
    // The shell's command -v exits with 0 if the tool is found, and its output is discarded.
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(ScfgLayout, PageRuleAndTableSizes)
{
    alignas(1024) static xc8 page[4096];
    // The result lies strictly beyond the offset: 0 and 1023 both give 1024, while 1024, already
    // on a boundary, gives 2048.
    for (size_t off : {0ul, 1ul, 511ul, 1023ul})
        EXPECT_EQ(zureGetNextShmPage(page, off), page + 1024) << off;
    EXPECT_EQ(zureGetNextShmPage(page, 1024), page + 2048);
    EXPECT_EQ(zureGetNextShmPage(nullptr, 0), nullptr);
    EXPECT_EQ(BlkInfoList::mGetRequiredSize(0), 168u);
    EXPECT_EQ(HostInfoList::mGetRequiredSize(0), 168u);
    // An empty table is its 168-byte header. With 256 rows it is 168 + 256 * 688 = 176296.
    EXPECT_EQ(BlkInfoList::mGetRequiredSize(256), 176296u);
    CfgSHMMng m;
    size_t    size = 0;
    ASSERT_TRUE(m.mCalcCfgSize(&size));
    EXPECT_EQ(size, kLayoutSize);
    EXPECT_FALSE(m.mCalcCfgSize(nullptr));
}

// The default key, as the process manager makes it, read back by ipcs and
// by a reader that knows only the byte format.
TEST(ScfgLayout, CreatorSegmentAsOthersSeeIt)
{
    // Without the setting the manager falls back to the built-in key, which the checks below look
    // up directly.
    unsetenv(SCFG_SHMKEY_ENV);
    CfgSHMMng z;
    ASSERT_TRUE(z.mOpenSHM(CFGDA_ZURE_MODE));
    EXPECT_EQ(gShmKey, SCFG_SHM_KEY);

    if (haveTool("ipcs")) {
        std::string ipcs = run("ipcs -m");
        bool        found = false;
        std::istringstream lines(ipcs);
        for (std::string l; std::getline(lines, l);) {
            std::istringstream f(l);
            std::string        key, id, owner, perms, bytes;
            f >> key >> id >> owner >> perms >> bytes;
            // 0x5001 is 20481 in decimal, the same number the table headers hold as mUserArg and
            // the script takes as its argument. The 16777216 bytes of the segment exceed the
            // layout size, so the layout does not fill it.
            if (key == "0x00005001") {
                found = true;
                EXPECT_EQ(perms, "660");
                EXPECT_EQ(bytes, "16777216");
            }
        }
        EXPECT_TRUE(found) << ipcs;
    }

    // Size 0 and no flags look up an existing segment and create none.
    int   id = shmget(SCFG_SHM_KEY, 0, 0);
    xc8*  base = static_cast<xc8*>(shmat(id, nullptr, SHM_RDONLY));
    ASSERT_NE(base, reinterpret_cast<xc8*>(-1));
    const LibInfo* li = reinterpret_cast<const LibInfo*>(base);
    EXPECT_EQ(li->mVersion, 3u);
    EXPECT_STREQ(li->mVersionStr, "0.0.3");
    EXPECT_EQ(li->mRSize, kLayoutSize);
    EXPECT_EQ(strlen(li->mCrtTimeStr), 20u);
    for (xui32 at : kTableAt) {
        const GenShmArrayHead* h = reinterpret_cast<const GenShmArrayHead*>(base + at);
        // A table without rows starts with a bound of 1, not 0, while its lowest free slot is 0
        // and it holds nothing.
        EXPECT_EQ(h->mMaxEleId, 1u) << at;
        EXPECT_EQ(h->mMinEmptyId, 0u) << at;
        EXPECT_EQ(h->mHoldNum, 0u) << at;
        EXPECT_EQ(h->mUserArg, 20481u) << at;
        EXPECT_EQ(h->mIsValid, uTrue) << at;
        EXPECT_EQ(h->mMutex.mIsValid, uTrue) << at;
        EXPECT_EQ(h->mSem.mIsValid, uFalse) << at;
    }
    shmdt(base);

    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 missing: the independent reader did not run";
    // The script's output is compared as a whole, so an extra, missing or reordered table fails as
    // well as a wrong value.
    std::string got = run("python3 " ZOVE_TEST_DATA_DIR "/ScfgLayoutReader.py 20481");
    std::string want = "LibInfo 3 0.0.3 0x9F3000\n";
    for (xui32 at : kTableAt) {
        char line[160];
        snprintf(line, sizeof(line),
                 "0x%X maxEleId=1 minEmptyId=0 holdNum=0 userArg=20481 mutex=1 robustShared=1 valid=1 fmt=1\n", at);
        want += line;
    }
    want += "end 0x9F3000\n";
    EXPECT_EQ(got, want);
    EXPECT_TRUE(z.mCloseSHM());
}

// Application mode: only the layout size decides, the headers must match
// the tables this reader expects, and open and close are not counted.
TEST(ScfgOpen, ApplicationMode)
{
    CfgSHMMng app;
    {
        // The setting is limited to this block. The Zure below sets the key again for itself and
        // keeps it while it lives.
        KeyEnv env(kKeyOpen);
        EXPECT_FALSE(app.mOpenSHM(CFGDA_APP_MODE)); // nothing to attach
    }
    Zure z(kKeyOpen);
    ASSERT_TRUE(z.ok);
    LibInfo* li = reinterpret_cast<LibInfo*>(z.raw());
    ASSERT_NE(li, nullptr);
    int base = attachCount(kKeyOpen);
    // The creator's own mapping and the raw one make two.
    ASSERT_EQ(base, 2);

    LogCapture log;
    // One byte too many is refused like one too few further down, and the unchanged attach count
    // shows that the failed open detached again.
    li->mRSize = kLayoutSize + 1;
    EXPECT_FALSE(app.mOpenSHM(CFGDA_APP_MODE));
    EXPECT_EQ(attachCount(kKeyOpen), base);
    EXPECT_TRUE(log.has("[DIFF DATA SIZE][ZURE SCFG DATA SIZE: 0x009f3001][APP SCFG DATA SIZE: 0x009f3000]"));
    EXPECT_TRUE(log.has("This Scfg Lib is not supported version(0.0.3) by the running ZURE!!!!"));
    li->mRSize = kLayoutSize - 1;
    EXPECT_FALSE(app.mOpenSHM(CFGDA_APP_MODE));
    EXPECT_EQ(attachCount(kKeyOpen), base);

    // A header that does not describe the expected table.
    li->mRSize = kLayoutSize;
    GenShmArrayHead* bs = reinterpret_cast<GenShmArrayHead*>(z.raw() + kTableAt[12]);
    // The total size is right this time, so the open has to compare each table's capacity with its
    // own to notice the difference.
    bs->mMaxEleNum = 100000;
    EXPECT_FALSE(app.mOpenSHM(CFGDA_APP_MODE));
    EXPECT_EQ(attachCount(kKeyOpen), base);
    bs->mMaxEleNum = SCFG_BLK_STS_MAX;

    log.clear();
    // A different version gives a warning and no refusal as long as the sizes agree.
    li->mVersion = 2;
    ASSERT_TRUE(app.mOpenSHM(CFGDA_APP_MODE));
    EXPECT_TRUE(log.has("[WARN][DIFF VERISON]"));
    EXPECT_EQ(attachCount(kKeyOpen), base + 1);
    EXPECT_TRUE(app.mOpenSHM(CFGDA_APP_MODE));
    // Opening an open manager succeeds without attaching again, even with another mode, so a
    // single close is enough later.
    EXPECT_TRUE(app.mOpenSHM(CFGDA_ZURE_MODE));
    EXPECT_EQ(attachCount(kKeyOpen), base + 1);
    LibInfo got{};
    ASSERT_TRUE(app.mGetLibInfo(&got));
    EXPECT_EQ(got.mVersion, 2u);
    xui32 maxId = 0;
    EXPECT_TRUE(app.mGetMaxEleID(CFGSHM_BLK_STS, &maxId));
    EXPECT_EQ(maxId, 1u);
    EXPECT_FALSE(app.mGetMaxEleID(CFGSHM_BLKARG, &maxId));
    EXPECT_TRUE(log.has("[WARN][mGetMaxEleID]UNKOWN DATA TYPE: 12"));
    // The application writes nothing while opening: the state page stays.
    Boolean done = uTrue;
    // The flag starts as uTrue so that uFalse afterwards proves the call has written it.
    ASSERT_TRUE(app.mGetLoadingStatus(&done));
    EXPECT_EQ(done, uFalse);

    ASSERT_TRUE(app.mCloseSHM());
    EXPECT_EQ(attachCount(kKeyOpen), base);
    log.clear();
    HostInfo h{};
    EXPECT_FALSE(app.mGetHostInfo((xHostID)1, &h));
    EXPECT_FALSE(app.mGetLibInfo(&got));
    EXPECT_FALSE(app.mGetSignature(nullptr));
    BlkSts s{};
    // One writer says it for every call: a new interval.
    uLogSiteRestart();
    EXPECT_FALSE(app.mSetBlkSts(s, uTrue));
    EXPECT_TRUE(log.has("[mGetHostInfo]cfg manager is not inited!!!"));
    EXPECT_TRUE(log.has("[mSetBlkSts]cfg manager is not inited!!!"));
    // Closing a manager that is not open fails. The logged mode 0 shows that the close above reset
    // the mode.
    EXPECT_FALSE(app.mCloseSHM());
    EXPECT_TRUE(log.has("[ERR][mCloseSHM]invailed scfg access mode (0)"));
    for (int bad : {0, 4})
        EXPECT_FALSE(app.mOpenSHM((CFGDA_ACCESS_MODE)bad));

    // A second creator does not take over an existing segment.
    CfgSHMMng other;
    {
        KeyEnv env(kKeyOpen);
        EXPECT_FALSE(other.mOpenSHM(CFGDA_ZURE_MODE));
    }
    EXPECT_EQ(attachCount(kKeyOpen), base);
    z.unmapRaw();
}

TEST(ScfgOpen, CreatorStateAndToolMode)
{
    Zure z(kKeyOpen);
    ASSERT_TRUE(z.ok);
    ASSERT_TRUE(z.mng.mSetLoadingStatus(uTrue));
    ASSERT_TRUE(z.mng.mSetSignature(0x1122334455667788ull));
    KeyEnv    env(kKeyOpen);
    CfgSHMMng app;
    ASSERT_TRUE(app.mOpenSHM(CFGDA_APP_MODE));
    Boolean done = uFalse;
    xui64   sig = 0;
    ASSERT_TRUE(app.mGetLoadingStatus(&done));
    ASSERT_TRUE(app.mGetSignature(&sig));
    EXPECT_EQ(done, uTrue);
    EXPECT_EQ(sig, 0x1122334455667788ull);
    EXPECT_FALSE(app.mGetLoadingStatus(nullptr));
    BFProc def{};
    // The creator has filled in the default actions, and an application reads them without any row
    // having been set.
    ASSERT_TRUE(app.mGetDefBFP(&def));
    EXPECT_EQ(def.mAct, BFP_SWITCH_OVER);
    EXPECT_EQ(def.mStby, BFP_SYSTEM_DOWN);
    EXPECT_EQ(def.mActAlone, BFP_SYSTEM_RESTART);
    EXPECT_EQ(def.mStbyAlone, BFP_SYSTEM_DOWN);
    app.mCloseSHM();

    // Tool mode reuses what it finds on its key, lays it out again and
    // writes no header.
    KeyEnv    tenv(kKeyTool);
    CfgSHMMng t1, t2;
    ASSERT_TRUE(t1.mOpenSHM(CFGDA_TOOL_MODE));
    ASSERT_TRUE(t2.mOpenSHM(CFGDA_TOOL_MODE));
    LibInfo li{};
    ASSERT_TRUE(t2.mGetLibInfo(&li));
    // The zero size shows that tool mode leaves the header unwritten, so application mode would
    // refuse such a segment.
    EXPECT_EQ(li.mRSize, 0u);
    EXPECT_TRUE(t2.mCloseSHM());
    EXPECT_TRUE(t1.mCloseSHM());
    // -1 means that the key has no segment any more: once both tools have closed, it is removed.
    EXPECT_EQ(attachCount(kKeyTool), -1);
}

// In a fresh IPC namespace the first segment gets id 0; close must still
// detach it, and a creator's close remove it.
TEST(ScfgOpen, SegmentIdZeroIsClosedToo)
{
    pid_t pid = fork();
    if (pid == 0) {
        // The default key cannot meet a segment of the host in the new namespace. Exit code 77
        // stands for a refused unshare, and 1 to 5 tell which step failed.
        if (unshare(CLONE_NEWIPC) != 0)
            _exit(77);
        unsetenv(SCFG_SHMKEY_ENV);
        CfgSHMMng z, app;
        if (!z.mOpenSHM(CFGDA_ZURE_MODE))
            _exit(1);
        // The rest proves nothing unless the ID really is 0, the value that code testing for a
        // positive ID would take for no segment.
        if (shmget(SCFG_SHM_KEY, 0, 0) != 0)
            _exit(2);
        if (!app.mOpenSHM(CFGDA_APP_MODE) || attachCount(SCFG_SHM_KEY) != 2)
            _exit(3);
        if (!app.mCloseSHM() || attachCount(SCFG_SHM_KEY) != 1)
            _exit(4);
        // The application's close left the segment in place with one mapping. After the creator's
        // close the key must no longer be found.
        if (!z.mCloseSHM() || shmget(SCFG_SHM_KEY, 0, 0) >= 0)
            _exit(5);
        _exit(0);
    }
    int rc = waitExit(pid);
    if (rc == 77)
        GTEST_SKIP() << "no new IPC namespace allowed";
    EXPECT_EQ(rc, 0);
}
