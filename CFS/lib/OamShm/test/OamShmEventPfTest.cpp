// The event-profile access object against a table laid out in a segment.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CFS/lib/OamShm/OamShmFltProfile.h"
#include "OamShmTestUtil.h"

namespace {

using namespace oamshmtest;

// Drives the select, insert, update and delete calls of SHM_FLT_EVENT_PROFILE against a 500-row
// table laid out in a shared segment. Rows get in either straight through the table, which leaves
// the data file alone, or through the object, which also rewrites the file. Each test then
// compares what the object loaded, what the table holds, what was logged and what the file
// contains. The common semaphore has to be free again after success and failure alike, so its
// value is checked directly or by a second process.
class EventPfTest : public TableTest {
protected:
    void SetUp() override
    {
        // The base must run first: it creates the semaphore and the zeroed segment that layout()
        // writes into.
        TableTest::SetUp();
        t = layout<EventPfShmUID>(0, 500);
    }
    // A row straight into the table, without the object or the file.
    void put(xi32 id, xui32 pc, xui32 sp, const char* ref = "R1", xui32 evId = 0)
    {
        // Value-initialised, so fields not set below are zero; rows planted here have sysType 0.
        EventPfTYPE r{};
        r.probableCause = pc;
        r.specialProblem = sp;
        r.eventId = evId;
        snprintf(r.printRefNum, sizeof(r.printRefNum), "%s", ref);
        // The id goes into the texts, so a loaded object shows which row it came from: row 4 gives
        // "c4".
        snprintf(r.cause, sizeof(r.cause), "c%d", id);
        snprintf(r.solution, sizeof(r.solution), "s%d", id);
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_NE(t->mSet(id, &r), nullptr) << errorData.string;
    }
    std::unique_ptr<SHM_FLT_EVENT_PROFILE> obj()
    {
        auto o = std::make_unique<SHM_FLT_EVENT_PROFILE>();
        o->mSetZero();
        // An insert refuses an empty cause or solution, so the object starts with both filled.
        snprintf(o->cause, sizeof(o->cause), "cause");
        snprintf(o->solution, sizeof(o->solution), "solution");
        return o;
    }
    // A file that does not exist also reads as an empty string.
    std::string file() const { return slurp(home.data("FLT_EVENT_PROFILE.data")); }

    EventPfShmUID* t = nullptr;
};

TEST_F(EventPfTest, EmptyTable)
{
    auto       o = obj();
    LogCapture log;
    EXPECT_EQ(o->mSelect(t), shmRtn_Fail);
    EXPECT_EQ(o->mSelect(t, 1u, 2u), shmRtn_Fail);
    EXPECT_EQ(o->mSelect(t, 1u, 2u, 3u), shmRtn_Fail);
    // The casts choose the overload: xi32 is a row index, xui32 an event id, xui8 an event type.
    EXPECT_EQ(o->mSelect(t, (xi32)0), shmRtn_Fail);
    EXPECT_EQ(o->mSelect(t, (xui32)5), shmRtn_Fail);
    EXPECT_EQ(o->mSelect(t, (xui8)0), shmRtn_Fail);
    EXPECT_EQ(o->mSelect(t, "A1"), shmRtn_Fail);
    EXPECT_EQ(log.count("mSelect Fail "), 6); // not the select by ST, PC and SP
    EXPECT_EQ(o->mSelectedCount, 0u);
    // With nothing selected the walk reports NoData, the normal end, and not Fail.
    EXPECT_EQ(o->mSelectNext(t), shmRtn_NoData);
    EXPECT_EQ(o->writeFile(t), shmRtn_Success);
    EXPECT_EQ(file(), "");
    EXPECT_EQ(semValue(), 1);
}

TEST_F(EventPfTest, SelectWalkAndRowFreedMidway)
{
    // Rows 4, 9 and 12 share cause 77, while the others use their own id of at most 13, so a
    // select of 77 and 5 has exactly three matches.
    for (xi32 id = 0; id < 14; id++)
        put(id, (id == 4 || id == 9 || id == 12) ? 77 : id, 5);
    auto o = obj();
    ASSERT_EQ(o->mSelect(t, 77u, 5u), shmRtn_Success);
    EXPECT_EQ(o->mGetRID(), 4);
    EXPECT_STREQ(o->cause, "c4");
    // The count covers all matches at once, though only the first row has been loaded.
    EXPECT_EQ(o->mSelectedCount, 3u);
    ASSERT_EQ(o->mSelectNext(t), shmRtn_Success);
    EXPECT_EQ(o->mGetRID(), 9);
    ASSERT_EQ(o->mSelectNext(t), shmRtn_Success);
    EXPECT_EQ(o->mGetRID(), 12);
    EXPECT_EQ(o->mSelectNext(t), shmRtn_NoData);

    // A row freed between the select and the walk: Fail once, then on.
    ASSERT_EQ(o->mSelect(t, 77u, 5u), shmRtn_Success);
    // The delete goes through the same object and must leave its select list alone: 9 and 12 are
    // still ahead in the walk.
    ASSERT_EQ(o->mDelete(t, (xi32)9), shmRtn_Success);
    LogCapture log;
    // Id 9 is still in the list but its row is free. The position must move on even so, or the
    // next call would fail on 9 again and not reach 12.
    EXPECT_EQ(o->mSelectNext(t), shmRtn_Fail);
    EXPECT_TRUE(log.has("mSelect Fail "));
    ASSERT_EQ(o->mSelectNext(t), shmRtn_Success);
    EXPECT_EQ(o->mGetRID(), 12);
    EXPECT_EQ(semValue(), 1);
}

TEST_F(EventPfTest, SelectForms)
{
    struct Row {
        const char* ref;
        xui32       st, pc, sp, evId;
        xui8        evType;
    };
    const Row rows[] = {
        {"A4030Y", 1, 10, 1, 100, 2}, {"a4030", 2, 10, 1, 101, 0}, {"A40", 2, 11, 1, 102, 1},
        {"", 3, 12, 2, 0x80000001u, 0},
    };
    // The position in the array becomes the row id, which the expected id lists below rely on.
    for (xi32 i = 0; i < 4; i++) {
        EventPfTYPE r{};
        r.sysType = rows[i].st;
        r.probableCause = rows[i].pc;
        r.specialProblem = rows[i].sp;
        r.eventId = rows[i].evId;
        r.eventType = rows[i].evType;
        snprintf(r.printRefNum, sizeof(r.printRefNum), "%s", rows[i].ref);
        ASSERT_NE(t->mSet(i, &r), nullptr);
    }
    struct Case {
        const char*        what;
        std::function<ShmRtn(SHM_FLT_EVENT_PROFILE&)> run;
        std::vector<xui32> ids;
    };
    // For the print reference, a row matches when its stored text begins the one asked for,
    // whatever the case: "A4030X" finds "a4030", "A40" and the empty text, but not "A4030Y". The
    // literal 0x80000001u is unsigned, so it goes to the event id overload.
    const Case cases[] = {
        {"all", [&](SHM_FLT_EVENT_PROFILE& o) { return o.mSelect(t); }, {0, 1, 2, 3}},
        {"ST PC SP", [&](SHM_FLT_EVENT_PROFILE& o) { return o.mSelect(t, 2u, 10u, 1u); }, {1}},
        {"PC SP", [&](SHM_FLT_EVENT_PROFILE& o) { return o.mSelect(t, 10u, 1u); }, {0, 1}},
        {"index", [&](SHM_FLT_EVENT_PROFILE& o) { return o.mSelect(t, (xi32)2); }, {2}},
        {"event id", [&](SHM_FLT_EVENT_PROFILE& o) { return o.mSelect(t, (xui32)102); }, {2}},
        {"event id of 2^31 and more", [&](SHM_FLT_EVENT_PROFILE& o) { return o.mSelect(t, 0x80000001u); }, {3}},
        {"event type", [&](SHM_FLT_EVENT_PROFILE& o) { return o.mSelect(t, (xui8)0); }, {1, 3}},
        {"print reference", [&](SHM_FLT_EVENT_PROFILE& o) { return o.mSelect(t, "A4030X"); }, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = obj();
        EXPECT_EQ(c.run(*o), shmRtn_Success);
        // The list holds row ids, so comparing it as a whole checks the number of matches and
        // their ascending order together.
        std::vector<xui32> got(o->mSelectList, o->mSelectList + o->mSelectedCount);
        EXPECT_EQ(got, c.ids);
        EXPECT_EQ(o->mGetRID(), (xi32)c.ids[0]);
        EXPECT_EQ(semValue(), 1);
    }
    auto       o = obj();
    LogCapture log;
    // The typed null selects the print reference overload. It is refused before the semaphore is
    // taken, hence no lock line in the log.
    EXPECT_EQ(o->mSelect(t, (const xc8*)nullptr), shmRtn_Fail);
    EXPECT_TRUE(log.has("invalid parameter(printRefNum=null)"));
    EXPECT_FALSE(log.has("uSemLock Success"));
    EXPECT_EQ(o->mSelect(nullptr), shmRtn_Fail);
    EXPECT_TRUE(log.has("invalid parameter(shmUID=null)"));
}

TEST_F(EventPfTest, InsertRulesAndCuts)
{
    for (xi32 id = 0; id < 5; id++)
        put(id, id, 0);
    // Frees row 3 between used rows, leaving two candidates for the insert: the gap at 3 and the
    // first id after the last used one, 5.
    ASSERT_TRUE(t->mReset(3));
    // The search of the family would give 5: the insert takes the lowest free.
    auto o = obj();
    // All three are longer than a row can store; 256, 255 and 1023 characters are expected to
    // remain.
    std::string longName(300, 'n'), longCause(400, 'c'), longSol(1500, 's');
    snprintf(o->eventName, sizeof(o->eventName), "%s", longName.c_str());
    memcpy(o->printRefNum, "ABCDEFG", 7); // no NUL inside the field
    snprintf(o->cause, sizeof(o->cause), "%s", longCause.c_str());
    snprintf(o->solution, sizeof(o->solution), "%s", longSol.c_str());
    ASSERT_EQ(o->mInsert(t), shmRtn_Success);
    EXPECT_EQ(o->mGetRID(), 3);
    EventPfTYPE* r = nullptr;
    ASSERT_TRUE(t->mFind(3, &r));
    EXPECT_EQ(strlen(r->eventName), 256u);
    EXPECT_STREQ(r->printRefNum, "ABCDEF");
    // The cut is made in the caller's object as well, not only in the stored row.
    EXPECT_STREQ(o->printRefNum, "ABCDEF");
    EXPECT_EQ(strlen(r->cause), 255u);
    EXPECT_EQ(strlen(r->solution), 1023u);

    struct Case {
        const char* what;
        const char* cause;
        const char* solution;
        const char* line;
    };
    const Case refused[] = {
        {"empty cause", "", "s", "violate constraint: length(cause) is zero"},
        {"empty solution", "c", "", "violate constraint: length(solution) is zero"},
        {"separator in a text", "c#d", "s", "violate constraint: cause holds a separator(#)"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        auto p = obj();
        memcpy(p->printRefNum, "XYZXYZX", 7);
        snprintf(p->cause, sizeof(p->cause), "%s", c.cause);
        snprintf(p->solution, sizeof(p->solution), "%s", c.solution);
        // A refused insert must change neither the table nor the file, so both are noted
        // beforehand.
        xui32      held = t->mHoldNum;
        std::string before = file();
        LogCapture log;
        EXPECT_EQ(p->mInsert(t), shmRtn_Fail);
        EXPECT_TRUE(log.has(c.line));
        // The texts are checked before locking, so a refusal does not touch the semaphore.
        EXPECT_FALSE(log.has("uSemLock Success"));
        EXPECT_STREQ(p->printRefNum, "XYZXYZ"); // cut all the same
        EXPECT_EQ(t->mHoldNum, held);
        EXPECT_EQ(file(), before);
    }
}

TEST_F(EventPfTest, FullTable)
{
    for (xi32 id = 0; id < 500; id++)
        put(id, id, 0);
    auto o = obj();
    // The rows were put in without the object, so the file is written here by hand to give the
    // later comparison 500 rows to work on.
    ASSERT_EQ(o->writeFile(t), shmRtn_Success);
    std::string before = file();
    LogCapture  log;
    EXPECT_EQ(o->mInsert(t), shmRtn_Fail);
    EXPECT_STREQ(errorData.string, "Max Hold Num Over (500)/(500)");
    EXPECT_TRUE(log.has("mPreSet Fail"));
    EXPECT_EQ(t->mHoldNum, 500u);
    EXPECT_EQ(file(), before);
    // Asks from another process, since a lock left behind on the failing path would block everyone
    // else.
    EXPECT_TRUE(childTakesSemNow());
}

TEST_F(EventPfTest, UpdateAndDeleteTouchTheLowerRow)
{
    put(0, 1, 1);
    // Rows 1 and 2 have the same cause and problem; only the event ids 11 and 12 tell them apart.
    put(1, 7, 3, "R", 11);
    put(2, 7, 3, "R", 12);
    auto o = obj();
    o->probableCause = 7;
    o->specialProblem = 3;
    o->eventId = 99;
    // With two matches only the lower id is changed: row 1 gets event id 99 and row 2 keeps 12.
    ASSERT_EQ(o->mUpdate(t, 7, 3), shmRtn_Success);
    EXPECT_EQ(o->mGetRID(), 1);
    EventPfTYPE* r = nullptr;
    ASSERT_TRUE(t->mFind(1, &r));
    EXPECT_EQ(r->eventId, 99u);
    ASSERT_TRUE(t->mFind(2, &r));
    EXPECT_EQ(r->eventId, 12u);
    ASSERT_EQ(o->mDelete(t, 7, 3), shmRtn_Success);
    EXPECT_FALSE(t->mIsUsed(1));
    EXPECT_TRUE(t->mIsUsed(2));

    LogCapture log;
    // Valid ids run from 0 to 499, so 500 is the first one out of range.
    EXPECT_EQ(o->mUpdate(t, (xi32)500), shmRtn_Fail);
    EXPECT_TRUE(log.has("shmUID->mFind(500) Fail. err(Out of Range uid(500)/(0,499))"));
    EXPECT_TRUE(log.has("There is No Data to Update"));
    EXPECT_EQ(o->mUpdate(t, 42, 42), shmRtn_Fail);
    EXPECT_EQ(o->mDelete(t, 42, 42), shmRtn_Fail);
    EXPECT_TRUE(log.has("There is No Data to Delete"));
    // Row 1 was already freed by the delete above, so deleting it by index has to fail.
    EXPECT_EQ(o->mDelete(t, (xi32)1), shmRtn_Fail);
    EXPECT_TRUE(log.has("Delete Data Fail [1]"));
    EXPECT_EQ(semValue(), 1);
}

TEST_F(EventPfTest, HighProbableCauseAndEventIdThroughTheObject)
{
    auto o = obj();
    o->probableCause = 0xFFFFFFFFu;
    o->specialProblem = 2;
    o->eventId = 0x80000001u;
    ASSERT_EQ(o->mInsert(t), shmRtn_Success);
    // A second object, so that what it finds can only come from the table.
    auto s = obj();
    ASSERT_EQ(s->mSelect(t, 0x80000001u), shmRtn_Success);
    ASSERT_EQ(s->mSelect(t, 0xFFFFFFFFu, 2u), shmRtn_Success);
    s->alarmLevel = 3;
    // As a 32-bit value -1 has the same bits as 0xFFFFFFFF, so it must find the row inserted with
    // that cause.
    ASSERT_EQ(s->mUpdate(t, -1, 2), shmRtn_Success);
    ASSERT_EQ(s->mDelete(t, -1, 2), shmRtn_Success);
    EXPECT_EQ(t->mHoldNum, 0u);
}

TEST_F(EventPfTest, EveryOperationFreesTheSemaphore)
{
    put(0, 5, 5);
    auto o = obj();
    // The steps run in order on one table and build on each other. Row 0 is taken, so the insert
    // gets row 1; the first delete of row 1 then succeeds and the second finds it free. Good and
    // failing paths are both covered this way.
    const std::function<void()> ops[] = {
        [&] { o->mSelect(t); },
        [&] { o->mSelect(t, 9u, 9u); },
        [&] { o->mSelectNext(t); },
        [&] { o->mInsert(t); },
        [&] {
            // An empty cause takes the refusing path; the text is put back for the steps that
            // follow.
            o->cause[0] = 0;
            o->mInsert(t);
            snprintf(o->cause, sizeof(o->cause), "c");
        },
        [&] { o->mUpdate(t, 5, 5); },
        [&] { o->mUpdate(t, (xi32)400); },
        [&] { o->mDelete(t, 9, 9); },
        [&] { o->mDelete(t, (xi32)1); },
        [&] { o->mDelete(t, (xi32)1); },
    };
    for (size_t i = 0; i < sizeof(ops) / sizeof(ops[0]); i++) {
        SCOPED_TRACE(i);
        ops[i]();
        // The child tries without waiting, so a semaphore left locked is reported at the step that
        // left it and does not hang the run.
        EXPECT_TRUE(childTakesSemNow());
    }
}

} // namespace
