/*
 * Runs the zure-sim program as a child process and checks what it leaves in a System V shared
 * memory segment, read back through CfgSHMMng in the test's own process. Both sides find the
 * segment through the key that KeyEnv puts in the environment, so a KeyEnv must exist before the
 * first command. One test loads, reads, updates, prints and removes a configuration, each step
 * relying on the state the one before left. The other feeds faulty configuration files and checks
 * that no segment appears.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "UTestSupport.h"

namespace {

// The ipcs check below spells this key again as lower-case text, so the two must change together.
constexpr key_t kKey = 0x5C0F0301;

// rc is the exit status, or -1 when the command could not be started or did not exit normally; out
// is then whatever was read so far.
struct SimRun {
    int         rc;
    std::string out;
};

// Runs the stand-in with its error line folded into the output.
SimRun zure(const std::string& args)
{
    SimRun         r{-1, ""};
    // The shell splits args, so one string can carry several arguments, and a path inside it must
    // hold no blanks.
    std::string cmd = std::string(ZURE_SIM_PATH) + " " + args + " 2>&1";
    FILE*       p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        r.out += buf;
    int st = pclose(p);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Holds the key in the environment for the length of one test. The destructor also runs when an
// ASSERT leaves the test early, and removes a segment still there, which would make the next up
// fail.
struct KeyEnv {
    KeyEnv()
    {
        char b[32];
        snprintf(b, sizeof(b), "0x%x", (unsigned)kKey);
        setenv(SCFG_SHMKEY_ENV, b, 1);
    }
    ~KeyEnv()
    {
        // Size 0 without a create flag only looks a segment up, so a negative id means there is
        // nothing to remove.
        int id = shmget(kKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        unsetenv(SCFG_SHMKEY_ENV);
    }
};

std::string myHostName()
{
    // The array is zeroed and one byte longer than the length passed, so a name cut at 64 bytes
    // still ends in a zero.
    char b[65] = {};
    gethostname(b, 64);
    return b;
}

} // namespace

TEST(ZureSim, UpReadTendDown)
{
    KeyEnv env;
    SimRun    r = zure(std::string("up ") + ZOVE_TEST_DATA_DIR "/example.cfg");
    ASSERT_EQ(r.rc, 0) << r.out;

    CfgSHMMng m;
    ASSERT_TRUE(m.mOpenSHM(CFGDA_APP_MODE));
    xHostID me = 0;
    ASSERT_TRUE(m.mGetMyHostID(&me));
    EXPECT_EQ(me, 1);
    static HostInfo h;
    ASSERT_TRUE(m.mGetHostInfo(me, &h));
    EXPECT_EQ(std::string(h.mName), myHostName());
    ASSERT_EQ(h.mBlkIDList.mCnt, 1u);
    EXPECT_EQ(h.mBlkIDList.mList[0], 12);
    ASSERT_EQ(h.mIpcIDList.mCnt, 1u);
    // Read by bytes, 0x010C00 is host 1, block 12 (0x0C) and instance 0.
    EXPECT_EQ(h.mIpcIDList.mList[0].ipcid_i, 0x010C00u);
    BlkInfo b{};
    ASSERT_TRUE(m.mGetBlkInfo("ZOVE", &b));
    EXPECT_EQ(b.mID, 12);
    EXPECT_EQ(b.mPrio, BLK_PRIO_MAJ);
    EXPECT_EQ(b.mPort[3], 9003);
    IpcID id{};
    id.ipcid_s.mHostID = 1;
    id.ipcid_s.mBlkID = 12;
    BlkSts s{};
    ASSERT_TRUE(m.mGetBlkSts(id, &s));
    EXPECT_EQ(s.mBlkSts, BLK_NORM_STS);
    EXPECT_EQ(s.mLogLevel, 0x3F1F45u);
    EXPECT_EQ(s.mLogMask, 0x0FFFFFFFu);
    EXPECT_EQ(s.mPort, 9000);
    EXPECT_STREQ(s.mName, "ZOVE");
    ShmKeyInfo k{};
    ASSERT_TRUE(m.mGetShmKeyInfo("HA_SHMKEY", &k));
    EXPECT_EQ(k.mKey, 0x3001u);
    xc8 value[64];
    ASSERT_TRUE(m.mGetSysParam("ZURE_TIMESTAMP_INTV", value));
    // The leading blank is part of the stored value, and dump must print it back as well.
    EXPECT_STREQ(value, " 7");
    LinkSet ls{};
    ASSERT_TRUE(m.mGetLinkSet((xLinkSetID)3, &ls));
    EXPECT_STREQ(ls.mName, "LS_IPC");
    EXPECT_STREQ(ls.mHostIP, "127.0.0.1");
    EXPECT_EQ(ls.mIPvMode, bkIPvModeV4);
    EXPECT_STREQ(ls.mLinkList.mList[0], "lo");
    LinkSetIDList lsl{};
    ASSERT_TRUE(m.mGetHostLinkSetIDList(1, &lsl));
    EXPECT_EQ(lsl.mCnt, 1u);
    VClusInfo vc{};
    ASSERT_TRUE(m.mGetVClusInfo("VC1", &vc));
    EXPECT_EQ(vc.mVServIDList.mCnt, 1u);
    Boolean done = uFalse;
    xui64   sig = 0;
    ASSERT_TRUE(m.mGetLoadingStatus(&done));
    ASSERT_TRUE(m.mGetSignature(&sig));
    EXPECT_EQ(done, uTrue);
    EXPECT_EQ(sig, 42u);

    // The process manager's fields change under the lock; the instance's
    // own stay.
    BlkSts mine{};
    // Everything else in mine is zero, and the mask names just these two fields. The checks
    // further down expect both to survive set-log and set-status.
    mine.mComp = uTrue;
    mine.mStamp = 3;
    ASSERT_TRUE(m.mUpdateBlkSts(id, mine, CFG_BLKSTS_COMP | CFG_BLKSTS_STAMP));
    r = zure("set-log ZOVE/0 0x3F1F45 0x1");
    ASSERT_EQ(r.rc, 0) << r.out;
    // Names the same instance as ZOVE/0, this time as host:block:instance.
    r = zure("set-status 1:12:0 ALVE");
    ASSERT_EQ(r.rc, 0) << r.out;
    ASSERT_TRUE(m.mGetBlkSts(id, &s));
    EXPECT_EQ(s.mLogLevel, 0x3F1F45u);
    EXPECT_EQ(s.mLogMask, 0x1u);
    EXPECT_EQ(s.mBlkSts, BLK_ALVE_STS);
    EXPECT_EQ(s.mComp, uTrue);
    EXPECT_EQ(s.mStamp, 3u);
    ASSERT_EQ(zure("set-stamp ZOVE/0 5").rc, 0);
    ASSERT_EQ(zure("set-comp ZOVE/0 0").rc, 0);

    r = zure("show ZOVE/0");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "stamp=5\ncomp=0\nversion=\ncompiletime=\nloglevel=0x3F1F45\nlogmask=0x1\nstatus=ALVE\npid=0\n"
                     "loadtime=0\n");
    r = zure("dump");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("param name=DB_USER_PASSWD value=\"****\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("param name=ZURE_TIMESTAMP_INTV value=\" 7\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("secret1"), std::string::npos);

    // Each bad command must exit with 1 and print exactly one line: the prefix stands at position
    // 0 and the first newline is the last character.
    for (const char* bad : {"show ZOVE/7", "show NOPE/0", "set-status ZOVE/0 DEAD", "set-log ZOVE 1 1", "bogus"}) {
        r = zure(bad);
        EXPECT_EQ(r.rc, 1) << bad;
        EXPECT_EQ(r.out.rfind("zure-sim: ", 0), 0u) << bad << ": " << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << bad << ": " << r.out;
    }
    // A second up finds the segment there.
    EXPECT_EQ(zure(std::string("up ") + ZOVE_TEST_DATA_DIR "/example.cfg").rc, 1);
    // Closed before down, because the system frees a removed segment only after its last user has
    // detached.
    m.mCloseSHM();

    r = zure("down");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_LT(shmget(kKey, 0, 0), 0);
    std::string ipcs;
    FILE*       p = popen("ipcs -m 2>/dev/null", "r");
    char        buf[256];
    while (p && fgets(buf, sizeof(buf), p))
        ipcs += buf;
    if (p)
        pclose(p);
    // Without an ipcs program the text is empty and this check passes; the shmget above still
    // tests the removal.
    EXPECT_EQ(ipcs.find("0x5c0f0301"), std::string::npos) << ipcs;
    EXPECT_EQ(zure("down").rc, 1);
}

TEST(ZureSim, BadLineCreatesNothing)
{
    KeyEnv env;
    SimRun    r = zure(std::string("up ") + ZOVE_TEST_DATA_DIR "/bad.cfg");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("bad.cfg:3: block 'NOPE' not described above"), std::string::npos) << r.out;
    EXPECT_LT(shmget(kKey, 0, 0), 0);

    UTestDir dir("zure-sim-test");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("bad.cfg");
    // Each text holds one fault. The expected part starts at the colon after the file name, so it
    // checks the line number too: in the third case the comment and the empty line count, which
    // gives :3:.
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"host id=1 name=a\nhost id=1 name=b\n", ":2: duplicate host:1"},
        {"param name=X value=\"open\n", ":1: unterminated quote"},
        {"# comment\n\nlinkset id=600 name=L host=1\n", ":3: bad number '600' for 'id'"},
        {"host id=1\n", ":1: missing field 'name'"},
        {"host id=1 name=a colour=red\n", ":1: unknown field 'colour'"},
        {"widget id=1\n", ":1: unknown kind 'widget'"},
    };
    for (const auto& c : cases) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.text, f);
        fclose(f);
        // This key differs from the one in the environment, so the lookup below must name it too.
        r = zure(std::string("--key 0x5c0f0302 up ") + path);
        EXPECT_EQ(r.rc, 1) << c.text;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.text << " -> " << r.out;
        EXPECT_LT(shmget(0x5c0f0302, 0, 0), 0);
    }
}
