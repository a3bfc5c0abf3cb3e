/*
 * Opens real System V shared memory segments through UShmHandler, as master and as slave, in one
 * process and across fork, and checks the result, the kernel's view and the log. The fixture swaps
 * the handler's static sleep hook for a counter, so polling takes no time, gSleeps tells how many
 * waits were made and gOnSleep can act between two tries. Segments outlive the process that made
 * them, so a test that builds one by hand also deletes it. Tests that fork use pipes to put the
 * steps of both processes in a fixed order.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "BASE/Util/ULogTally.h"
#include "BASE/Util/UShmHandler.h"
#include "BASE/Util/ULogTally.h"
#include "BASE/Util/USysV.h"
#include "USysVTestLog.h"

namespace {

// System V keys are system-wide, so tests that create segments use separate keys and do not meet
// each other's. Nothing may create kKeyNoMaster or kKeyOther: the tests rely on finding no segment
// there.
constexpr xi32 kKeyNoMaster = 0x50400301;
constexpr xi32 kKeyShared = 0x50400302;
constexpr xi32 kKeyEarly = 0x50400303;
constexpr xi32 kKeyLeftover = 0x50400304;
constexpr xi32 kKeyTwice = 0x50400305;
constexpr xi32 kKeyOther = 0x50400306;
constexpr xi32 kKeyUnstamped = 0x50400307;
constexpr xi32 kKeyChgRetry = 0x50400308;
constexpr xi32 kKeyResized = 0x50400309;
constexpr xsize_t kSize = 1000;
// The header sits in front of the user area, so a request for 1000 bytes needs 1000 + 32 = 1032,
// the number the failed attach logs below.
constexpr xsize_t kReal = kSize + sizeof(UShmHead);

// The waits of a slave run at once; each one may run a test step.
int  gSleeps;
// Gets the running count, 1 at the first wait, because the counter is raised before the call. Null
// means the waits are only counted.
void (*gOnSleep)(int n);
void countingSleep()
{
    ++gSleeps;
    if (gOnSleep != nullptr)
        gOnSleep(gSleeps);
}

class UShmHandlerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Globals outlive a test, so a count or hook left by the one before must go before the new
        // test opens anything.
        gSleeps = 0;
        gOnSleep = nullptr;
        // sSleep is static and shared by every handler, so the old function is kept for TearDown
        // to put back.
        mOldSleep = UShmHandler::sSleep;
        UShmHandler::sSleep = countingSleep;
    }
    void TearDown() override { UShmHandler::sSleep = mOldSleep; }

    static std::string keyText(xi32 key)
    {
        char buf[32];
        // Gives bare hex digits, 50400301 for kKeyNoMaster; callers add the "0x" where the log
        // line has it.
        snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(key));
        return buf;
    }
    // Asks the kernel, so attachments of all processes count, also those of a forked child. Gives
    // -1 when the segment cannot be queried, for example once it is gone.
    static int attachCount(xi32 id)
    {
        shmid_ds ds;
        return shmctl(id, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_nattch) : -1;
    }

    UShmHandler::SleepFn mOldSleep;
};

// A segment as a master that has not stamped it yet leaves it (or, with a
// non-zero recorded size, as an earlier run left it).
xi32 makeSegment(xi32 key, xsize_t realSize, xsize_t recorded, const char* userText)
{
    void* p = nullptr;
    xi32  id = uShmOpen(key, realSize, &p);
    if (id < 0)
        return id;
    UShmHead* head = static_cast<UShmHead*>(p);
    // This field doubles as the ready mark: a slave keeps polling while it is 0, and a master
    // compares a non-zero value with the size it was asked for.
    head->mSize = recorded;
    // The user area starts right behind the header, where a handler's mShmPtr will point. The text
    // and its terminator must fit in what realSize leaves there.
    strcpy(reinterpret_cast<char*>(head + 1), userText);
    // Only detaches. The segment stays with no attachment of ours, so later attach counts start
    // from 0 and the caller has to see to its removal.
    uShmClose(p);
    return id;
}

} // namespace

TEST_F(UShmHandlerTest, SlaveWithoutMasterGivesUpAfterItsLimit)
{
    LogCapture log("nomaster");
    struct {
        xui32 limit;
        // A limit of 0 does not mean no waiting: mOpen replaces it with 10.
        int   sleeps;
    } cases[] = {{2, 2}, {300, 300}, {0, 10}};
    for (const auto& c : cases) {
        log.clear();
        // SetUp runs once per test, not once per case, so the count is reset here.
        gSleeps = 0;
        UShmHandler h;
        h.mMaxRetryCnt = c.limit;
        EXPECT_EQ(h.mOpen(kKeyNoMaster, kSize, uFalse), uFalse);
        EXPECT_EQ(gSleeps, c.sleeps) << c.limit;
        // Each try's line comes from one site: the first is written and the
        // rest counted, told once the loop's pass sweeps them.
        EXPECT_EQ(log.count("<uShmAttach(key=" + keyText(kKeyNoMaster) + ")> shmget() error"), 1)
            << c.limit;
        EXPECT_TRUE(log.has("<UShmUIdMgr::mOpen> shm open fail.(polling timeout)"));
        EXPECT_TRUE(log.has("count(0) max(" + std::to_string(c.sleeps) + ")"));
        // With limit 2 there are three tries around two sleeps: one error line is written at once
        // and the flush reports "and 2 more like this".
        uLogTallyFlush();
        EXPECT_TRUE(log.has("and " + std::to_string(c.sleeps) + " more like this")) << c.limit;
        EXPECT_EQ(h.mIsValid, uFalse);
    }
    // The log was cleared at the start of each case, so this sees only the last one, the limit of
    // 0.
    EXPECT_TRUE(log.has("<UShmHandler::mOpen> Initialize MaxRetryCnt(10)"));
}

TEST_F(UShmHandlerTest, RetryLimitChangesOnlyOnAnOpenHandler)
{
    LogCapture log("chgretry");
    UShmHandler closed;
    closed.mMaxRetryCnt = 0;
    EXPECT_EQ(closed.mChgMaxRetryCnt(5), uFalse);
    EXPECT_TRUE(log.has("<mChgMaxRetryCnt> : first initialized by mOpen()"));
    // Ten waits show that the refused 5 was not stored: the limit was still 0 and became the
    // default of 10.
    EXPECT_EQ(closed.mOpen(kKeyNoMaster, kSize, uFalse), uFalse);
    EXPECT_EQ(gSleeps, 10);

    UShmHandler master;
    ASSERT_EQ(master.mOpen(kKeyChgRetry, kSize, uTrue), uTrue);
    EXPECT_EQ(master.mChgMaxRetryCnt(300), uTrue);
    // The 60 is what the handler holds when the caller sets no limit before mOpen.
    EXPECT_TRUE(log.has("<mChgMaxRetryCnt> : MaxRetryCnt (60) => (300)"));
    EXPECT_EQ(master.mMaxRetryCnt, 300u);
}

TEST_F(UShmHandlerTest, MasterCreatesAndStampsAndSlaveElsewhereAttaches)
{
    LogCapture  log("shared");
    UShmHandler master;
    ASSERT_EQ(master.mOpen(kKeyShared, kSize, uTrue), uTrue);
    EXPECT_EQ(master.mIsCreated, uTrue);
    EXPECT_EQ(master.mIsValid, uTrue);
    EXPECT_EQ(master.mShmHead->mSize, kSize);
    // Pins the header at 32 bytes. Processes sharing a segment must agree on this offset, or they
    // would read each other's data shifted.
    EXPECT_EQ(master.mShmPtr, reinterpret_cast<xc8*>(master.mShmHead) + 32);
    EXPECT_EQ(master.mShmHead->mReserved, nullptr);
    EXPECT_TRUE(std::regex_match(
        STR_UShmHead(master.mShmHead),
        std::regex(R"(CreatedTime\(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{6}\) Size\(1000\))")));
    EXPECT_STREQ(STR_UShmHead(nullptr), "");
    strcpy(master.mShmPtr, "from master");

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child attaches anew through its own handler rather than using the inherited mapping. It
    // leaves by _exit, so it neither destroys its copy of master nor runs on into the remaining
    // checks.
    if (pid == 0) {
        UShmHandler slave;
        bool ok = slave.mOpen(kKeyShared, kSize, uFalse) == uTrue && slave.mIsCreated == uFalse &&
                  strcmp(slave.mShmPtr, "from master") == 0;
        strcpy(slave.mShmPtr, "from slave");
        slave.mClose();
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_STREQ(master.mShmPtr, "from slave");
    // The slave has closed by now, yet the key still leads to the same segment: only the master's
    // close below takes it away.
    EXPECT_EQ(uShmIsExist(kKeyShared), master.mShmID);

    EXPECT_EQ(master.mClose(), uTrue);
    EXPECT_EQ(master.mShmHead, nullptr);
    EXPECT_EQ(master.mShmID, USYSV_FAIL);
    EXPECT_EQ(uShmIsExist(kKeyShared), USYSV_FAIL);
}

namespace {
int gStampCmd[2], gStampAck[2];
// Runs inside the slave's first wait and returns only after the child has acknowledged. The stamp
// is therefore in place before the slave looks again, whatever the scheduler does.
void askMasterToStamp(int)
{
    char c = 's';
    (void)!write(gStampCmd[1], &c, 1);
    (void)!read(gStampAck[0], &c, 1);
}
} // namespace

TEST_F(UShmHandlerTest, EarlySlaveWaitsForTheStampWithoutANewAttach)
{
    LogCapture log("early");
    ASSERT_EQ(pipe(gStampCmd), 0);
    ASSERT_EQ(pipe(gStampAck), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A master between creating the segment and stamping it.
        void* p = nullptr;
        // Uses the low-level calls instead of a handler, since a master's mOpen would stamp the
        // segment at once. A new System V segment is zero-filled, so mSize reads 0 until the store
        // below.
        if (uShmCreate(kKeyEarly, kReal) < 0 || uShmAttach(kKeyEarly, kReal, &p) < 0)
            _exit(1);
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        if (read(gStampCmd[0], &c, 1) != 1)
            _exit(2);
        // Must come before the acknowledgement, which lets the slave look again.
        static_cast<UShmHead*>(p)->mSize = kSize;
        (void)!write(gStampAck[1], &c, 1);
        (void)!read(gStampCmd[0], &c, 1); // parent's end of test
        _exit(0);
    }
    char c;
    // Blocks until the segment exists; otherwise the slave could fail in shmget and count waits of
    // another kind.
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    gOnSleep = askMasterToStamp;
    UShmHandler slave;
    EXPECT_EQ(slave.mOpen(kKeyEarly, kSize, uFalse), uTrue);
    EXPECT_EQ(gSleeps, 1);
    EXPECT_EQ(log.count("shmget() error"), 0);
    // One attachment is the child's and one the slave's. Attaching again on the retry would make
    // it 3.
    EXPECT_EQ(attachCount(slave.mShmID), 2);
    xi32 id = slave.mShmID;
    slave.mClose();
    EXPECT_EQ(uShmIsExist(kKeyEarly), id); // a slave never removes

    // Releases the child from its last read, so its attachment ends before the segment is deleted.
    c = 'e';
    (void)!write(gStampCmd[1], &c, 1);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(uShmDelete(id), 0);
    for (int fd : {gStampCmd[0], gStampCmd[1], gStampAck[0], gStampAck[1], ready[0], ready[1]})
        close(fd);
}

TEST_F(UShmHandlerTest, UnstampedSegmentTimesOutButStaysAttached)
{
    LogCapture log("unstamped");
    xi32       id = makeSegment(kKeyUnstamped, kReal, 0, "");
    ASSERT_GE(id, 0);
    UShmHandler slave;
    slave.mMaxRetryCnt = 2;
    EXPECT_EQ(slave.mOpen(kKeyUnstamped, kSize, uFalse), uFalse);
    EXPECT_EQ(gSleeps, 2);
    EXPECT_TRUE(log.has("<UShmUIdMgr::mOpen> shmHead initialize fail.(polling timeout)"));
    // A time-out on the stamp, unlike one on the attach, comes after attaching. The failed open
    // therefore still needs mClose to detach.
    EXPECT_EQ(attachCount(id), 1);
    slave.mClose();
    EXPECT_EQ(attachCount(id), 0);
    EXPECT_EQ(uShmDelete(id), 0);
}

TEST_F(UShmHandlerTest, MasterMeetsALeftoverSegment)
{
    LogCapture log("leftover");
    struct {
        const char* what;
        xsize_t     realSize;
        // realSize decides whether the attach works, recorded is compared only afterwards. A
        // segment of 1024 bytes cannot serve a request for 1032, whatever its header says.
        xsize_t     recorded;
        Boolean     opens;
        bool        remains;
    } cases[] = {
        {"same size: reused uncleared", kReal, kSize, uTrue, true},
        {"other recorded size: left to its users", kReal, kSize + 8, uFalse, true},
        {"too small to attach: left alone", kReal - 8, kSize, uFalse, true},
    };
    for (const auto& c : cases) {
        xi32 id = makeSegment(kKeyLeftover, c.realSize, c.recorded, "earlier run");
        ASSERT_GE(id, 0) << c.what;
        {
            UShmHandler master;
            EXPECT_EQ(master.mOpen(kKeyLeftover, kSize, uTrue), c.opens) << c.what;
            EXPECT_EQ(master.mIsCreated, uFalse) << c.what;
            if (c.opens) {
                EXPECT_STREQ(master.mShmPtr, "earlier run") << c.what;
                master.mClose(); // a master removes even what it only attached
                EXPECT_EQ(uShmIsExist(kKeyLeftover), USYSV_FAIL) << c.what;
            } else {
                EXPECT_EQ(uShmIsExist(kKeyLeftover) != USYSV_FAIL, c.remains) << c.what;
            }
        }
        // The refused cases leave their segment behind, and the next case builds another under the
        // same key.
        if (uShmIsExist(kKeyLeftover) != USYSV_FAIL)
            uShmDelete(uShmIsExist(kKeyLeftover));
    }
    EXPECT_TRUE(log.has("<UShmHandler::mOpen> shared memory size(1008) != requested size(1000)"));
    EXPECT_TRUE(log.has("uShmAttach(0x" + keyText(kKeyLeftover) + ",1032) Fail"));
}

// A master restarted with another capacity meets the segment another
// process made and still uses: it refuses to start and leaves it alone.
TEST_F(UShmHandlerTest, MasterOfAnotherSizeLeavesALiveSegmentAlone)
{
    LogCapture log("othersize");
    int        ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The first master, with the larger size, writes and holds on.
        UShmHandler first;
        char        c = first.mOpen(kKeyResized, kSize + 8, uTrue) == uTrue ? 'y' : 'n';
        if (c == 'y')
            strcpy(first.mShmPtr, "live rows");
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // Looked at only after the parent's attempt is over, so it shows that the live data
        // survived it.
        const bool kept = first.mIsValid && strcmp(first.mShmPtr, "live rows") == 0;
        first.mClose();
        _exit(kept ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const xi32 id = uShmIsExist(kKeyResized);
    ASSERT_NE(id, USYSV_FAIL);
    {
        UShmHandler second;
        EXPECT_EQ(second.mOpen(kKeyResized, kSize, uTrue), uFalse);
        // A master's close normally removes the segment, even one it only attached; after a
        // refused open it must not, as the next check proves.
        second.mClose();
    }
    EXPECT_EQ(uShmIsExist(kKeyResized), id);
    EXPECT_TRUE(log.has("<UShmHandler::mOpen> shared memory size(1008) != requested size(1000)"));
    (void)!write(done[1], "x", 1);
    int st = -1;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The first master's own close removes it.
    EXPECT_EQ(uShmIsExist(kKeyResized), USYSV_FAIL);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

TEST_F(UShmHandlerTest, SecondOpenNeedsTheSameArguments)
{
    LogCapture  log("twice");
    UShmHandler h;
    ASSERT_EQ(h.mOpen(kKeyTwice, kSize, uTrue), uTrue);
    xi32 id = h.mShmID;
    EXPECT_EQ(h.mOpen(kKeyTwice, kSize, uTrue), uTrue);
    EXPECT_TRUE(log.has("<UShmHandler::mOpen> Object is already opened\n"));

    // The refusal must leave the first opening fully usable and must not create a segment for the
    // other key.
    EXPECT_EQ(h.mOpen(kKeyOther, kSize, uTrue), uFalse);
    EXPECT_TRUE(log.has("Object is already opened by other condiation"));
    EXPECT_TRUE(log.has("Input Key(0x" + keyText(kKeyOther) + ") Size(1000) IsMaster(1)"));
    EXPECT_EQ(h.mKey, kKeyTwice);
    EXPECT_EQ(h.mShmID, id);
    EXPECT_EQ(h.mIsValid, uTrue);
    EXPECT_EQ(uShmIsExist(kKeyOther), USYSV_FAIL);
}

TEST_F(UShmHandlerTest, KeyZeroIsRefusedBeforeAnySystemCall)
{
    LogCapture log("keyzero");
    auto       segments = [] {
        std::ifstream in("/proc/sysvipc/shm");
        std::string   line;
        // Starts at -1 to make up for the heading line of the table. The count covers the whole
        // system, not just this process.
        int           n = -1;
        while (std::getline(in, line))
            ++n;
        return n;
    };
    int before = segments();
    for (Boolean master : {uTrue, uFalse}) {
        UShmHandler h;
        // Key 0 is IPC_PRIVATE, for which shmget would make a new segment on each call that no
        // other process could find by key. Hence the check that the number of segments has not
        // grown.
        EXPECT_EQ(h.mOpen(0, kSize, master), uFalse);
    }
    EXPECT_EQ(gSleeps, 0);
    EXPECT_EQ(segments(), before);
    // Each open is a fact of the node's start, told whole.
    EXPECT_EQ(log.count("<UShmHandler::mOpen> Invalid Key(0x00000000)"), 2);
    uLogTallyFlush();
    EXPECT_FALSE(log.has("more like this")) << log.text();
}
