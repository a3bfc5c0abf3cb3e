// The threshold-profile access object, the data-file writers and the
// cross-process locking of both profile tables.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "CFS/lib/OamShm/OamShmFltProfile.h"
#include "OamShmTestUtil.h"

namespace {

using namespace oamshmtest;

// Exercises the threshold-profile object, the files both profile objects write, and the locking
// around them. An insert, update or delete changes the table and rewrites the data file while the
// common semaphore is held. The reload tests read those files into fresh tables and compare the
// rows. Other tests kill a process that holds a lock, or put something unexpected at the file's
// name, and check that the table stays usable.
class ThresholdTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        t = layout<ProfileShmUID>(0, 50);
    }
    std::unique_ptr<SHM_FLT_THRESHOLD_PROFILE> obj(xui32 pc = 1280, xui32 sp = 0)
    {
        auto o = std::make_unique<SHM_FLT_THRESHOLD_PROFILE>();
        o->mSetZero();
        o->probableCause = pc;
        o->specialProblem = (xui16)sp;
        return o;
    }
    std::string file() const { return slurp(home.data("FLT_THRESHOLD_PROFILE.data")); }

    ProfileShmUID* t = nullptr;
};

TEST_F(ThresholdTest, InsertTakesLowestFreeRow)
{
    auto o = obj();
    // All three inserts carry the same cause and problem: duplicates are accepted and take rows 0,
    // 1 and 2.
    ASSERT_EQ(o->mInsert(t), shmRtn_Success);
    ASSERT_EQ(o->mInsert(t), shmRtn_Success);
    ASSERT_EQ(o->mInsert(t), shmRtn_Success);
    EXPECT_EQ(o->mGetRID(), 2);
    ASSERT_EQ(o->mDelete(t, (xi32)0), shmRtn_Success);
    ASSERT_EQ(o->mInsert(t), shmRtn_Success);
    // The freed row 0 is used again before the untouched row 3.
    EXPECT_EQ(o->mGetRID(), 0);
}

TEST_F(ThresholdTest, FullTableAndSelectNext)
{
    for (int i = 0; i < 50; i++) {
        ProfileTYPE r{};
        r.probableCause = (xui64)i;
        xi32 uid;
        // uid needs no starting value, as mSet only writes the chosen id into it.
        ASSERT_NE(t->mSet(&uid, &r), nullptr);
    }
    auto       o = obj();
    LogCapture log;
    EXPECT_EQ(o->mInsert(t), shmRtn_Fail);
    EXPECT_STREQ(errorData.string, "Max Hold Num Over (50)/(50)");
    EXPECT_TRUE(log.has("mInsert Fail"));
    EXPECT_TRUE(childTakesSemNow());

    // One match: the walk ends without the semaphore, which a bad id would
    // have turned into a failure.
    ASSERT_EQ(o->mSelect(t, 7u, 0u), shmRtn_Success);
    xi32 saved = semId;
    semId = -1;
    EXPECT_EQ(o->mSelectNext(t), shmRtn_NoData);
    // Must be put back: the next select locks through it, and TearDown removes the semaphore by
    // this id.
    semId = saved;
    log.clear();
    // The planted rows have system type 0 and causes up to 49, so nothing matches. The count left
    // by the earlier select must drop to 0.
    EXPECT_EQ(o->mSelect(t, 1u, 1280u, 0u), shmRtn_Fail);
    EXPECT_TRUE(log.has("mSelect Fail "));
    EXPECT_EQ(o->mSelectedCount, 0u);
}

TEST_F(ThresholdTest, GradingValuesSurviveFileAndReload)
{
    struct Case {
        xui8  order;
        xui32 cri, maj, min;
    };
    // One case has falling limits and the other rising ones, so a writer or loader that reorders
    // them would be noticed.
    const Case cases[] = {{1, 90, 80, 70}, {0, 10, 20, 30}};
    for (const Case& c : cases) {
        // The order type is added to the cause, giving 1281 and 1280, so each row can be selected
        // on its own.
        auto o = obj(1280 + c.order, 0);
        o->orderType = c.order;
        o->criVal = c.cri;
        o->majVal = c.maj;
        o->minVal = c.min;
        ASSERT_EQ(o->mInsert(t), shmRtn_Success);
    }
    // Wipes the table, so the rows selected below can only come from the file.
    memset(mShm, 0, ProfileShmUID::mGetRequiredSize(50));
    ProfileShmUID* fresh = layout<ProfileShmUID>(0, 50);
    ASSERT_EQ(oamShmLoadThresholdPf(fresh), shmRtn_Success);
    for (const Case& c : cases) {
        auto o = obj();
        ASSERT_EQ(o->mSelect(fresh, 1280u + c.order, 0u), shmRtn_Success);
        EXPECT_EQ(o->orderType, c.order);
        EXPECT_EQ(o->criVal, c.cri);
        EXPECT_EQ(o->majVal, c.maj);
        EXPECT_EQ(o->minVal, c.min);
    }
}

// Checks, from inside the writer, that the semaphore is held.
int gSemAtWrite = -2;
void noteSem(const xc8*)
{
    // Runs in the middle of a rewrite; 0 means the semaphore is taken at that moment.
    gSemAtWrite = semValue();
}

TEST_F(ThresholdTest, RewritesUnderTheSemaphore)
{
    oamShmWriteFileHook = noteSem;
    auto o = obj();
    ASSERT_EQ(o->mInsert(t), shmRtn_Success);
    EXPECT_EQ(gSemAtWrite, 0);
    // semctl returns -1 or a value from 0 up, so a remaining -2 shows that the hook was not
    // called.
    gSemAtWrite = -2;
    ASSERT_EQ(o->mUpdate(t, 1280, 0), shmRtn_Success);
    EXPECT_EQ(gSemAtWrite, 0);
    gSemAtWrite = -2;
    ASSERT_EQ(o->mDelete(t, 1280, 0), shmRtn_Success);
    EXPECT_EQ(gSemAtWrite, 0);
    EXPECT_EQ(semValue(), 1);
}

TEST_F(ThresholdTest, EveryOperationFreesTheSemaphore)
{
    auto o = obj();
    // Two inserts fill rows 0 and 1, so after the select of all rows the first step of the walk
    // succeeds and the second ends it. Rows 7 and 49 are free and 9 matches nothing, which gives
    // the failing paths. Row 1 is deleted twice, the second time in vain.
    const std::function<void()> ops[] = {
        [&] { o->mInsert(t); },          [&] { o->mInsert(t); },           [&] { o->mSelect(t); },
        [&] { o->mSelectNext(t); },      [&] { o->mSelectNext(t); },       [&] { o->mSelect(t, 9u, 9u, 9u); },
        [&] { o->mSelect(t, (xi32)7); }, [&] { o->mUpdate(t, 1280, 0); }, [&] { o->mUpdate(t, 9, 9); },
        [&] { o->mUpdate(t, (xi32)49); }, [&] { o->mDelete(t, 9, 9); },   [&] { o->mDelete(t, (xi32)1); },
        [&] { o->mDelete(t, (xi32)1); },
    };
    for (size_t i = 0; i < sizeof(ops) / sizeof(ops[0]); i++) {
        SCOPED_TRACE(i);
        ops[i]();
        EXPECT_TRUE(childTakesSemNow());
    }
}

TEST_F(ThresholdTest, DeadHoldersBlockNobody)
{
    // A child dies holding the common semaphore: the system gives it back.
    pid_t pid = fork();
    if (pid == 0) {
        if (uSemLock(semId) < 0)
            _exit(1);
        pause();
        _exit(0);
    }
    // Waits until the child really holds the semaphore; a kill before that would prove nothing.
    while (semValue() != 0)
        usleep(1000);
    // SIGKILL cannot be caught, so no code of the child can release the semaphore.
    kill(pid, SIGKILL);
    // Once the child is reaped its exit is complete, and the semaphore has been given back before
    // the insert asks for it.
    waitpid(pid, nullptr, 0);
    auto o = obj();
    EXPECT_EQ(o->mInsert(t), shmRtn_Success);

    // A child dies inside the table's own mutex.
    pid = fork();
    if (pid == 0) {
        // The mutex lies in the shared segment, so it is still marked as locked after the child
        // has gone. The next insert must take it over and not wait for it.
        t->mMutex.mLock();
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(o->mInsert(t), shmRtn_Success);
    EXPECT_EQ(t->mHoldNum, 2u);
    EXPECT_EQ(semValue(), 1);
}

// --- Data files ----------------------------------------------------------------------

class DataFileTest : public TableTest {};

TEST_F(DataFileTest, GoldenLinesWithConfiguredSeparators)
{
    home.writeCfg("[GENERAL]\nLINE_SEPARATOR |\nFILED_SEPARATOR ,\n");
    // The configuration must be written before these reads, and the separators set before the
    // first insert, since SetUp has left the defaults in place.
    lineSeparator = getLineSeparator();
    fieldSeparator[0] = getFieldSeparator();
    ASSERT_EQ(lineSeparator, '|');
    ASSERT_EQ(fieldSeparator[0], ',');

    ProfileShmUID*            pt = layout<ProfileShmUID>(0, 50);
    SHM_FLT_THRESHOLD_PROFILE tp;
    tp.mSetZero();
    tp.sysType = 2;
    tp.probableCause = 0xFFFFFFFFu;
    tp.specialProblem = 3;
    tp.orderType = 1;
    tp.unitType = 4;
    tp.chgRptDstFlag = 5;
    // Above 2^31, so the value must keep all its 32 bits through the file and back.
    tp.criVal = 3000000000u;
    tp.majVal = 80;
    tp.minVal = 70;
    tp.condType = 6;
    tp.condVal = 7;
    ASSERT_EQ(tp.mInsert(pt), shmRtn_Success);
    // Compared byte for byte, so column order, separators and number format are all fixed by the
    // stored file.
    EXPECT_EQ(slurp(home.data("FLT_THRESHOLD_PROFILE.data")), slurp(ZOVE_TEST_DATA_DIR "/threshold_golden.data"));

    // The threshold table takes 3768 bytes, so 4096 lies clear of it.
    EventPfShmUID*        et = layout<EventPfShmUID>(4096, 500);
    SHM_FLT_EVENT_PROFILE ep;
    ep.mSetZero();
    ep.sysType = 1;
    ep.probableCause = 0xFFFFFFFFu;
    ep.specialProblem = 2;
    ep.category = 3;
    ep.sysCompType = 4;
    ep.eventType = 0;
    ep.thresholdType = 1;
    ep.procType = 5;
    snprintf(ep.eventName, sizeof(ep.eventName), "CPU LOAD");
    ep.alarmLevel = 1;
    ep.procKeyFlag = 1;
    ep.infoFlag = 0;
    ep.swOverFlag = 6;
    ep.sysDownFlag = 7;
    ep.eventRptDstFlag = 8;
    ep.infoUpdateFlag = 9;
    ep.useOnlyPcFlag = 10;
    ep.logInhibit = 11;
    ep.msgInhibit = 12;
    ep.audInhibit = 13;
    ep.troubleTicketInhibit = 14;
    ep.alarmInhibit = 15;
    ep.mAlarmOccurType = 16;
    snprintf(ep.printRefNum, sizeof(ep.printRefNum), "A4030");
    ep.eventId = 0x80000001u;
    snprintf(ep.cause, sizeof(ep.cause), "load high");
    snprintf(ep.solution, sizeof(ep.solution), "check processes");
    ASSERT_EQ(ep.mInsert(et), shmRtn_Success);
    EXPECT_EQ(slurp(home.data("FLT_EVENT_PROFILE.data")), slurp(ZOVE_TEST_DATA_DIR "/event_golden.data"));

    // Both files back into fresh tables: every column comes back.
    ProfileShmUID* pt2 = layout<ProfileShmUID>(900000, 50);
    // The four tables must not overlap: the first event table ends at 4096 + 812168 = 816264, the
    // second threshold table at 903768, and this one at 1722168, within the 2 MB segment.
    EventPfShmUID* et2 = layout<EventPfShmUID>(910000, 500);
    ASSERT_EQ(oamShmLoadThresholdPf(pt2), shmRtn_Success);
    ASSERT_EQ(oamShmLoadEventPf(et2), shmRtn_Success);
    ProfileTYPE *a = nullptr, *b = nullptr;
    ASSERT_TRUE(pt->mFind(0, &a));
    ASSERT_TRUE(pt2->mFind(0, &b));
    EXPECT_EQ(b->probableCause, 0xFFFFFFFFFFFFFFFFull); // the file's sign, widened
    // The widened columns are checked above and then made equal, so memcmp can compare the rest of
    // the row at once.
    b->probableCause = a->probableCause;
    EXPECT_EQ(memcmp(a, b, sizeof(*a)), 0);
    EventPfTYPE *c = nullptr, *d = nullptr;
    ASSERT_TRUE(et->mFind(0, &c));
    ASSERT_TRUE(et2->mFind(0, &d));
    EXPECT_EQ(d->probableCause, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(d->eventId, 0xFFFFFFFF80000001ull);
    d->probableCause = c->probableCause;
    d->eventId = c->eventId;
    EXPECT_EQ(memcmp(c, d, sizeof(*c)), 0);
}

TEST_F(DataFileTest, SignExtendedFileValuesAreFound)
{
    spit(home.data("FLT_EVENT_PROFILE.data"),
         "1#0xFFFFFFFF#2#0#0#0#0#0#name#0#0#0#0#0#0#0#0#0#0#0#0#0#0#R1#-2147483647#cause#solution#;\n");
    EventPfShmUID* et = layout<EventPfShmUID>(0, 500);
    ASSERT_EQ(oamShmLoadEventPf(et), shmRtn_Success);
    EventPfTYPE* r = nullptr;
    ASSERT_TRUE(et->mFind(0, &r));
    // The file's -2147483647 has the low 32 bits 0x80000001, and its sign fills the upper half.
    EXPECT_EQ(r->eventId, 0xFFFFFFFF80000001ull);
    SHM_FLT_EVENT_PROFILE o;
    // The caller passes 32 bits while the row holds the widened 64-bit value, so the select has to
    // match them all the same. The same holds for the cause 0xFFFFFFFF below.
    ASSERT_EQ(o.mSelect(et, 0x80000001u), shmRtn_Success);
    ASSERT_EQ(o.mSelect(et, 0xFFFFFFFFu, 2u), shmRtn_Success);
    ASSERT_EQ(o.mSelect(et, 1u, 0xFFFFFFFFu, 2u), shmRtn_Success);
    o.alarmLevel = 2;
    ASSERT_EQ(o.mUpdate(et, -1, 2), shmRtn_Success);
    // r points into the table itself, so it shows the update without another find.
    EXPECT_EQ(r->alarmLevel, 2);
    ASSERT_EQ(o.mDelete(et, -1, 2), shmRtn_Success);
}

// What is planted at a data file's name is not written through; a new file
// is no one else's to read or change, whatever the umask.
TEST_F(DataFileTest, RewriteTakesOnlyOwnRegularFile)
{
    const std::string name = home.data("FLT_THRESHOLD_PROFILE.data");
    const std::string victim = home.dir() + "/victim";
    spit(victim, "keep");
    ProfileShmUID*            pt = layout<ProfileShmUID>(0, 50);
    SHM_FLT_THRESHOLD_PROFILE o;
    o.mSetZero();
    struct {
        const char* what;
        bool        rootOnly;
        // A plain function pointer is enough, since the lambdas below capture nothing. The fifo
        // has no reader, so a blocking open for writing would hang here.
        int (*plant)(const std::string& at, const std::string& victim);
    } const cases[] = {
        {"link", false, [](const std::string& at, const std::string& v) { return symlink(v.c_str(), at.c_str()); }},
        {"fifo", false, [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0666); }},
        {"another user's file", true,
         [](const std::string& at, const std::string&) {
             spit(at, "theirs");
             return chown(at.c_str(), 65534, 65534);
         }},
    };
    // Serves as the cause of the next row and as the expected row count, because the row is stored
    // even when the file cannot be written.
    xui32 stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Giving a file to another user needs root, so this case is left out for other users.
        if (c.rootOnly && geteuid() != 0)
            continue;
        // Removes what the previous case planted, or planting at the same name would fail.
        unlink(name.c_str());
        ASSERT_EQ(c.plant(name, victim), 0);
        LogCapture log;
        o.probableCause = ++stored;
        EXPECT_EQ(o.mInsert(pt), shmRtn_Fail); // stored, the file not written
        EXPECT_EQ(pt->mHoldNum, stored);
        EXPECT_TRUE(log.has("File handler is NULL"));
    }
    EXPECT_EQ(slurp(victim), "keep");

    unlink(name.c_str());
    // With an empty umask the permissions checked below are exactly those the writer asks for.
    mode_t old = umask(0);
    o.probableCause = ++stored;
    EXPECT_EQ(o.mInsert(pt), shmRtn_Success);
    umask(old);
    struct stat st;
    // lstat does not follow a link, so this describes what stands at the name itself.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DataFileTest, WriterWithoutHome)
{
    ProfileShmUID*            pt = layout<ProfileShmUID>(0, 50);
    SHM_FLT_THRESHOLD_PROFILE o;
    unsetenv("JQ_HOME");
    LogCapture log;
    EXPECT_EQ(o.mInsert(pt), shmRtn_Fail); // stored, the file not written
    // The row stays in the table although the insert reports Fail, so a caller cannot take Fail to
    // mean that nothing was stored.
    EXPECT_EQ(pt->mHoldNum, 1u);
    EXPECT_TRUE(log.has("File handler is NULL"));
    setenv("JQ_HOME", home.dir().c_str(), 1);
}

} // namespace
