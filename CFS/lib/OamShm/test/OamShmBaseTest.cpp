// Building and attaching the OAM common segment, by processes started
// together and one after another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>

#include <string>
#include <vector>

#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CFS/lib/OamShm/OamShmBase.h"
#include "CFS/lib/OamShm/OamShmFltProfile.h"
#include "OamShmTestUtil.h"
#include "UTestSupport.h"

namespace {

using namespace oamshmtest;

// These have to equal the keys that oam_segment.cfg configures, since clean-up and the ipcs checks
// look for them directly.
constexpr key_t kSegKey = 0x0A5E1000;
constexpr key_t kSetKey = 0x0A5E1001;

// Error output is merged into the text and the exit status is dropped, so callers judge a command
// by what it printed.
std::string run(const std::string& cmd)
{
    std::string out;
    utRunCmd(cmd + " 2>&1", &out);
    return out;
}

// The columns of the ipcs line of a key: key, id, owner, perms, size.
std::vector<std::string> ipcsLine(const char* kind, const char* key)
{
    std::string out = run(std::string("ipcs ") + kind);
    size_t      at = out.find(key);
    std::vector<std::string> cols;
    // An absent key gives an empty list, which is why callers assert the size before indexing.
    if (at == std::string::npos)
        return cols;
    std::string        line = out.substr(at, out.find('\n', at) - at);
    std::istringstream in(line);
    for (std::string w; in >> w;)
        cols.push_back(w);
    return cols;
}

void removeKeys()
{
    // Size 0 without IPC_CREAT only looks the key up, so nothing is created when it is absent.
    int id = shmget(kSegKey, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    id = semget(kSetKey, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}

// Gives each test a fresh configuration store, no leftover segment or semaphore set, and a
// temporary home with valid profile files. A test then spoils the one thing it is about.
class SegmentTest : public ::testing::Test {
protected:
    void upStore(const char* cfg)
    {
        // Every open handle is closed first, so that scfgOpen attaches to the new store and not
        // the one being taken down.
        while (scfgIsOpen())
            scfgClose();
        run(std::string(ZURE_SIM_PATH) + " down");
        std::string out = run(std::string(ZURE_SIM_PATH) + " up " + ZOVE_TEST_DATA_DIR "/" + cfg);
        ASSERT_EQ(scfgOpen(), scfgRtnSucc) << out;
    }
    void SetUp() override
    {
        char b[32];
        // The low 16 bits of the process id make the store key differ between test processes: id
        // 4660 (0x1234) gives 0x5acf1234. It is set ahead of upStore because the simulator
        // inherits the environment.
        snprintf(b, sizeof(b), "0x%x", 0x5ACF0000u + ((unsigned)getpid() & 0xFFFF));
        setenv(SCFG_SHMKEY_ENV, b, 1);
        removeKeys();
        upStore("oam_segment.cfg");
        // Only the line separator is configured, which leaves the field separator to its default.
        home.writeCfg("[GENERAL]\nLINE_SEPARATOR ;\n");
        spit(home.data("FLT_THRESHOLD_PROFILE.data"), "1#1280#0#1#0#0#90#80#70#0#0;\n2#7#1#0#0#0#10#20#30#0#0;\n");
        // CPU is column 8, the event name. The # just before the semicolon adds no column, as
        // empty fields are skipped.
        spit(home.data("FLT_EVENT_PROFILE.data"),
             "1#1280#0#0#0#0#1#0#CPU#1#0#0#0#0#0#0#0#0#0#0#0#0#0#A1#77#high load#check#;\n");
    }
    void TearDown() override
    {
        // Detached before removal, because a segment marked for removal lives on until its last
        // detach.
        for (void* p : mAttached)
            shmdt(p);
        removeKeys();
        while (scfgIsOpen())
            scfgClose();
        run(std::string(ZURE_SIM_PATH) + " down");
        unsetenv(SCFG_SHMKEY_ENV);
    }
    // Records successful attachments for TearDown. A test that detaches one itself has to take it
    // off mAttached.
    ShmRtn start(BaseTYPE* b)
    {
        memset(b, 0, sizeof(*b));
        ShmRtn r = initShm(b);
        if (r == shmRtn_Success)
            mAttached.push_back(b->pShm);
        return r;
    }
    // Each attachment may sit at another address, so pointers cannot be compared between
    // processes; distances from the segment start can.
    static std::vector<xsize_t> offsets(const BaseTYPE& b)
    {
        const xc8* s = static_cast<const xc8*>(b.pShm);
        return {(xsize_t)((const xc8*)b.pPfshmUID - s), (xsize_t)((const xc8*)b.pEvtPfShmUID - s),
                (xsize_t)((const xc8*)b.pAlarmShmUID - s), (xsize_t)((const xc8*)b.pRegInfoShmUID - s)};
    }

    TempHome           home;
    std::vector<void*> mAttached;
};

// Threshold, event, alarm and registration tables, in that order. A table that changes size moves
// those behind it, and these numbers with them.
const std::vector<xsize_t> kOffsets = {272, 4040, 816208, 1440376};

TEST_F(SegmentTest, TwoFirstStartersBuildOnce)
{
    // Both children block on the gate until the parent has forked them both, so their starts
    // compete as closely as possible.
    int gate[2], results[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(results), 0);
    std::string logs[2];
    pid_t       kids[2];
    for (int i = 0; i < 2; i++) {
        logs[i] = home.dir() + "/start" + std::to_string(i) + ".log";
        kids[i] = fork();
        if (kids[i] == 0) {
            // A log for each child shows afterwards which of them loaded the files.
            snprintf(g_destFile, sizeof(g_destFile), "%s", logs[i].c_str());
            g_logLev = LOG_FILE | LOG_MIN | LOG_DEB3;
            g_procMask = MOD_APP | MOD_LIBOAMA;
            char go;
            if (read(gate[0], &go, 1) != 1)
                _exit(2);
            BaseTYPE b{};
            ShmRtn   r = initShm(&b);
            xsize_t  msg[5] = {(xsize_t)r, 0, 0, 0, 0};
            if (r == shmRtn_Success) {
                std::vector<xsize_t> o = offsets(b);
                for (int k = 0; k < 4; k++)
                    msg[k + 1] = o[k];
            }
            // The message is far below the size up to which pipe writes are atomic, so the two
            // cannot mix. _exit keeps the child out of TearDown, which would remove the segment
            // under test.
            _exit(write(results[1], msg, sizeof(msg)) == (ssize_t)sizeof(msg) ? 0 : 3);
        }
    }
    ASSERT_EQ(write(gate[1], "gg", 2), 2);
    for (int i = 0; i < 2; i++) {
        int st = 0;
        waitpid(kids[i], &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        xsize_t msg[5];
        // The message may come from either child, which does not matter as both must report the
        // same.
        ASSERT_EQ(read(results[0], msg, sizeof(msg)), (ssize_t)sizeof(msg));
        EXPECT_EQ(msg[0], (xsize_t)shmRtn_Success);
        EXPECT_EQ(std::vector<xsize_t>(msg + 1, msg + 5), kOffsets);
    }
    for (int fd : {gate[0], gate[1], results[0], results[1]})
        close(fd);
    int loads[2];
    for (int i = 0; i < 2; i++) {
        std::string t = slurp(logs[i]);
        loads[i] = 0;
        for (size_t p = t.find("load FileData OK"); p != std::string::npos; p = t.find("load FileData OK", p + 1))
            loads[i]++;
    }
    // The builder logs one load for each of the two profile files and the other process none.
    // Counts of 2 and 2 would mean a double build.
    EXPECT_TRUE((loads[0] == 2 && loads[1] == 0) || (loads[0] == 0 && loads[1] == 2))
        << loads[0] << " " << loads[1];

    std::vector<std::string> shm = ipcsLine("-m", "0x0a5e1000");
    ASSERT_GE(shm.size(), 5u);
    EXPECT_EQ(shm[3], "660");
    EXPECT_EQ(shm[4], "10000000");
    // Searches again from just behind the first hit, so a second segment line with this key would
    // be found.
    EXPECT_EQ(run("ipcs -m").find("0x0a5e1000", run("ipcs -m").find("0x0a5e1000") + 1), std::string::npos);
    std::vector<std::string> sem = ipcsLine("-s", "0x0a5e1001");
    ASSERT_GE(sem.size(), 5u);
    EXPECT_EQ(sem[3], "660");
    EXPECT_EQ(sem[4], "3");
}

TEST_F(SegmentTest, LaterStartAttachesWithoutFiles)
{
    BaseTYPE first;
    ASSERT_EQ(start(&first), shmRtn_Success);
    SHM_FLT_THRESHOLD_PROFILE tp;
    ASSERT_EQ(tp.mSelect(first.pPfshmUID, 1280u, 0u), shmRtn_Success);
    // 90 is column 6 of the record whose probable cause is 1280.
    EXPECT_EQ(tp.criVal, 90u);
    // The value 1 shows that the start gave the lock back.
    EXPECT_EQ(semValue(), 1);

    // With the files gone, a start that tried to build again would fail, so success proves that it
    // only attached.
    unlink(home.data("FLT_THRESHOLD_PROFILE.data").c_str());
    unlink(home.data("FLT_EVENT_PROFILE.data").c_str());
    LogCapture log;
    BaseTYPE   later;
    ASSERT_EQ(start(&later), shmRtn_Success);
    // The same segment is mapped twice in this process, at two addresses.
    EXPECT_NE(later.pShm, first.pShm);
    EXPECT_EQ(offsets(later), kOffsets);
    EXPECT_FALSE(log.has("file open error"));
    EXPECT_FALSE(log.has("load FileData OK"));
    EXPECT_EQ(later.pEvtPfShmUID->mHoldNum, 1u);
    EXPECT_EQ(lineSeparator, ';');
    EXPECT_EQ(fieldSeparator[0], '#'); // not in OAM_CFG.ini

    EXPECT_EQ(closeShm(nullptr), shmRtn_Fail);
    EXPECT_TRUE(log.has("invalid parameter(pShm=null)"));
    int notMapped = 0;
    // The address of a local variable is no attached segment, so the detach has to fail.
    EXPECT_EQ(closeShm(&notMapped), shmRtn_Fail);
    EXPECT_TRUE(log.has("Shm Detach Fail"));
    EXPECT_EQ(closeShm(later.pShm), shmRtn_Success);
    // Already detached above, so TearDown must not do it again.
    mAttached.pop_back();
}

TEST_F(SegmentTest, StartFailures)
{
    struct Case {
        const char* what;
        const char* store;
        bool        smallSegment;
        const char* line;
    };
    const Case cases[] = {
        {"no semaphore key", "oam_segment_nokeys.cfg", false, "scfgGetSemKey() is fail(5)"},
        {"no segment key", "oam_segment_noshmkey.cfg", false, "scfgGetShmKey() is fail(5)"},
        // The line's newline is escaped in the log.
        {"a smaller segment of the key", "oam_segment.cfg", true, "Shm Create Fail\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        upStore(c.store);
        // A segment of 4096 bytes already holds the key, and asking for 10000000 under that key
        // fails.
        int small = c.smallSegment ? shmget(kSegKey, 4096, IPC_CREAT | 0600) : -1;
        LogCapture log;
        BaseTYPE   b;
        EXPECT_EQ(start(&b), shmRtn_Fail);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        if (small >= 0)
            shmctl(small, IPC_RMID, nullptr);
        // A case may have created the semaphore set before it failed, and the next one must not
        // find it.
        removeKeys();
    }
    upStore("oam_segment.cfg");
    // Set by hand because getShmUID is called without initShm. The keys were just removed, so
    // there is nothing to attach to.
    OamaShmKey = (xui32)kSegKey;
    LogCapture log;
    BaseTYPE   b{};
    EXPECT_EQ(getShmUID(&b), shmRtn_Fail);
    EXPECT_TRUE(log.has("Shm Attach Fail\\n"));
}

TEST_F(SegmentTest, FailedBuildLeavesNoSegment)
{
    // The threshold file is still there, so the build fails partway, with the segment already
    // created.
    unlink(home.data("FLT_EVENT_PROFILE.data").c_str());
    {
        LogCapture log;
        BaseTYPE   b;
        EXPECT_EQ(start(&b), shmRtn_Fail);
        EXPECT_TRUE(log.has("file open error: name("));
        EXPECT_TRUE(log.has("initEventPf Fail"));
    }
    // A half-built segment left under the key would be attached by the next starter as if it were
    // complete. The lock must be free as well, or that starter would hang.
    EXPECT_LT(shmget(kSegKey, 0, 0), 0);
    EXPECT_EQ(semValue(), 1);
    spit(home.data("FLT_EVENT_PROFILE.data"), "1#2#3#0#0#0#0#0#N#0#0#0#0#0#0#0#0#0#0#0#0#0#0#R#5#c#s#;\n");
    BaseTYPE b;
    ASSERT_EQ(start(&b), shmRtn_Success);
    EXPECT_EQ(b.pEvtPfShmUID->mHoldNum, 1u);
}

TEST_F(SegmentTest, IncompleteBaseRowRefused)
{
    BaseTYPE b;
    ASSERT_EQ(start(&b), shmRtn_Success);
    BaseTYPE* row = nullptr;
    // The base row lies at the start of the segment. Changes through this mapping are seen by
    // later starts, as they attach the same memory.
    ASSERT_TRUE(static_cast<BaseInfoShmUID*>(b.pShm)->mFind(0, &row));
    EXPECT_EQ(row->testInt, 10u);
    EXPECT_EQ(row->mRegInfoOffSet, 1440376u);
    struct Case {
        const char* what;
        xsize_t*    field;
        xsize_t     value;
    };
    const xsize_t saved = row->mAlarmOffSet;
    // Zero stands for an offset never filled in; 4140 falls inside the event table, which runs
    // from 4040 towards 816208.
    const Case    cases[] = {{"an offset zeroed", &row->mAlarmOffSet, 0},
                             {"offsets overlapping", &row->mAlarmOffSet, 4040 + 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *c.field = c.value;
        LogCapture log;
        BaseTYPE   later;
        EXPECT_EQ(start(&later), shmRtn_Fail);
        EXPECT_EQ(log.count("incomplete segment refused"), 1);
        *c.field = saved;
    }
    // The offsets are valid again here, so this refusal can only come from testInt, which a
    // finished build leaves at 10.
    row->testInt = 0;
    LogCapture log;
    BaseTYPE   later;
    EXPECT_EQ(start(&later), shmRtn_Fail);
    EXPECT_EQ(log.count("incomplete segment refused"), 1);
    row->testInt = 10;
    // With the value restored the same segment is accepted, so the refusals did not damage or
    // remove it.
    EXPECT_EQ(start(&later), shmRtn_Success);
}

} // namespace
