// The current-alarm access object against a table laid out in a segment.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "CFS/OAMA/AShm/AShmAlarm.h"
#include "OamShmTestUtil.h"

namespace {

using namespace oamshmtest;

// Gives each test a fresh table of 500 rows, indexes 0 to 499, and helpers that insert through the
// access object and read the data file back.
class AlarmTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        t = layout<OamaAlarmShmUID>(0, 500);
    }
    struct Row {
        xi32        pc;
        xi32        sp;
        xui32       host, clu, srv;
        const char* info;
        const char* key;
        const char* ref;
    };
    // Through the object, so the row is as the agent would store it.
    xi32 insert(const Row& r)
    {
        SHM_OAMA_FLT_CUR_ALARM o;
        o.probableCause = (xui32)r.pc;
        o.specialProblem = (xui16)r.sp;
        o.hostId = r.host;
        o.vClusterId = r.clu;
        o.vServerId = r.srv;
        snprintf(o.info, sizeof(o.info), "%s", r.info);
        snprintf(o.procKey, sizeof(o.procKey), "%s", r.key);
        snprintf(o.printRefNum, sizeof(o.printRefNum), "%s", r.ref);
        snprintf(o.occurTime, sizeof(o.occurTime), "20240101000000");
        EXPECT_EQ(o.mInsert(t), shmRtn_Success);
        return o.mGetRID();
    }
    xi32 insert(xi32 pc, xi32 sp = 0, xui32 clu = 1, const char* ref = "A1")
    {
        return insert(Row{pc, sp, 1, clu, 1, "", "", ref});
    }
    std::string file() const { return slurp(home.data("OAMA_FLT_CUR_ALARM.data")); }

    OamaAlarmShmUID* t = nullptr;
};

TEST_F(AlarmTest, EightArgumentSelect)
{
    // The row keeps 128 characters of key whole. The search text with 129 must find nothing rather
    // than be cut to 128 and then match.
    const std::string longKey(128, 'p'), tooLong(129, 'p');
    // Rows 0 and 1 share cause, host, cluster, server and key and differ in problem and
    // information, so they show which of the two decides. Row 4 has texts that begin with another
    // search text, "link-1".
    insert(Row{5, 1, 1, 2, 3, "abcdef", "k1", "R"});   // 0
    insert(Row{5, 2, 1, 2, 3, "xxabc", "k1", "R"});    // 1
    insert(Row{5, 1, 1, 2, 4, "abc", "k2", "R"});      // 2
    insert(Row{6, 1, 9, 2, 3, "abc", "k1", "R"});      // 3
    insert(Row{7, 0, 1, 0, 0, "link-10", "link-10", "R"}); // 4
    insert(Row{7, 0, 1, 0, 0, "", longKey.c_str(), "R"});      // 5
    struct Case {
        const char* what;
        xi32        pc, sp;
        xui32       host, clu, srv;
        const char* info;
        const char* key;
        xi32        want; // index found, -1 none
    };
    const Case cases[] = {
        {"all equal", 5, 1, 1, 2, 3, "abcdef", "k1", 0},
        {"SP -1 is any", 5, -1, 1, 2, 3, "xxabc", "k1", 1},
        {"notUse ignores the information", 5, 2, 1, 2, 3, "notUse", "k1", 1},
        {"notUse ignores the process key", 5, 1, 1, 2, 4, "abc", "notUse", 2},
        {"the start of the information is not the information", 5, 1, 1, 2, 3, "abc", "k1", -1},
        {"nor the start of the process key", 7, 0, 1, 0, 0, "link-10", "link-1", -1},
        {"nor the start of both", 7, 0, 1, 0, 0, "link-1", "link-1", -1},
        {"both whole", 7, 0, 1, 0, 0, "link-10", "link-10", 4},
        {"a longer text is not the row's", 7, 0, 1, 0, 0, "link-100", "link-10", -1},
        {"only notUse itself is the wildcard", 5, -1, 1, 2, 3, "notUseful", "k1", -1},
        {"empty information is a text too", 5, 1, 1, 2, 4, "", "k2", -1},
        {"a key the row holds at its full width", 7, 0, 1, 0, 0, "", longKey.c_str(), 5},
        {"a key longer than the row holds", 7, 0, 1, 0, 0, "", tooLong.c_str(), -1},
        {"lower index wins", 5, -1, 1, 2, 3, "notUse", "k1", 0},
        {"server must be equal", 5, 1, 1, 2, 5, "notUse", "notUse", -1},
        {"cluster must be equal", 5, 1, 1, 3, 3, "notUse", "notUse", -1},
        {"host must be equal", 6, 1, 1, 2, 3, "notUse", "notUse", -1},
        {"process key must be equal", 5, 1, 1, 2, 4, "abc", "k3", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object per case: mGetRID is compared with -1 after a failed search, and an index
        // left from an earlier hit would spoil that.
        SHM_OAMA_FLT_CUR_ALARM o;
        ShmRtn r = o.mSelect(t, c.pc, c.sp, c.host, c.clu, c.srv, c.info, c.key);
        EXPECT_EQ(r, c.want >= 0 ? shmRtn_Success : shmRtn_Fail);
        EXPECT_EQ(o.mGetRID(), c.want);
        EXPECT_EQ(semValue(), 1);
    }
}

TEST_F(AlarmTest, InsertRules)
{
    for (int i = 0; i < 10; i++)
        insert(i);
    SHM_OAMA_FLT_CUR_ALARM d;
    // The signed argument selects the delete by index and leaves a gap at 3 among indexes 0 to 9,
    // which the next insert must fill.
    ASSERT_EQ(d.mDelete(t, (xi32)3), shmRtn_Success);
    SHM_OAMA_FLT_CUR_ALARM o;
    // Seven characters and no terminator fill the array. The insert has to cut the last one, in
    // the object as well as in the row.
    memcpy(o.printRefNum, "ABCDEFG", 7);
    snprintf(o.occurTime, sizeof(o.occurTime), "20240101000000");
    ASSERT_EQ(o.mInsert(t), shmRtn_Success);
    EXPECT_EQ(o.mGetRID(), 3);
    EXPECT_STREQ(o.printRefNum, "ABCDEF");
    OamaAlarmTYPE* r = nullptr;
    ASSERT_TRUE(t->mFind(3, &r));
    EXPECT_STREQ(r->printRefNum, "ABCDEF");

    struct Case {
        const char* ref;
        const char* time;
        const char* line;
    };
    const Case refused[] = {{"", "20240101000000", "violate constraint: length(printRefNum) is zero"},
                            {"R", "", "violate constraint: length(occurTime) is zero"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.line);
        SHM_OAMA_FLT_CUR_ALARM p;
        snprintf(p.printRefNum, sizeof(p.printRefNum), "%s", c.ref);
        snprintf(p.occurTime, sizeof(p.occurTime), "%s", c.time);
        xi32 saved = semId;
        // If the checks came after the lock, the log would hold the lock's failure line; its
        // absence proves the order.
        semId = -1; // a lock would fail and say so
        LogCapture log;
        EXPECT_EQ(p.mInsert(t), shmRtn_Fail);
        semId = saved;
        EXPECT_TRUE(log.has(c.line));
        EXPECT_FALSE(log.has("uSemLock() is fail"));
    }

    // The file cannot be written: the row is stored all the same.
    unsetenv("JQ_HOME");
    LogCapture log;
    xui32      held = t->mHoldNum;
    // The failure comes from writeFile, after the row was stored, so the count still rises by one.
    EXPECT_EQ(o.mInsert(t), shmRtn_Fail);
    EXPECT_EQ(t->mHoldNum, held + 1);
    EXPECT_TRUE(log.has("File handler is NULL"));
    setenv("JQ_HOME", home.dir().c_str(), 1);
}

TEST_F(AlarmTest, FullTable)
{
    OamaAlarmTYPE row{};
    for (int i = 0; i < 500; i++) {
        xi32 uid;
        // An all-zero row would be refused by mInsert for its empty texts, so the table is filled
        // directly, which also saves 500 file writes.
        ASSERT_NE(t->mSet(&uid, &row), nullptr);
    }
    SHM_OAMA_FLT_CUR_ALARM o;
    // Writes the file by hand so that there is content to compare; the failed insert must return
    // before it reaches writeFile.
    ASSERT_EQ(o.writeFile(t), shmRtn_Success);
    std::string before = file();
    snprintf(o.printRefNum, sizeof(o.printRefNum), "R");
    snprintf(o.occurTime, sizeof(o.occurTime), "T");
    LogCapture log;
    EXPECT_EQ(o.mInsert(t), shmRtn_Fail);
    EXPECT_TRUE(log.has("mInsert Fail"));
    EXPECT_EQ(t->mHoldNum, 500u);
    EXPECT_EQ(file(), before);
    // The path that returns without a row must release the semaphore too, or other processes would
    // wait.
    EXPECT_TRUE(childTakesSemNow());
}

int gWrites = 0;
void countWrite(const xc8*)
{
    gWrites++;
}

TEST_F(AlarmTest, DeletesByCriteria)
{
    struct Case {
        const char*                 what;
        std::function<ShmRtn(SHM_OAMA_FLT_CUR_ALARM&)> del;
        std::vector<xi32>           left; // indexes still in use
    };
    // Rows: 0 clu 1 "A4031", 1 clu 2 "B403", 2 clu 1 "C1", 3 clu 1 "X4030", PC -1 at 4.
    auto fill = [&] {
        insert(1, 0, 1, "A4031");
        insert(2, 0, 2, "B403");
        insert(3, 0, 1, "C1");
        insert(4, 0, 1, "X4030");
        insert(-1, 7, 3, "Z");
    };
    // Cluster 1 covers rows 0, 2 and 3, which leaves 1 and 4. "403" is part of "A4031", "B403" and
    // "X4030", which leaves 2 and 4. The empty text is part of each reference and leaves nothing.
    const Case cases[] = {
        {"by cluster", [&](SHM_OAMA_FLT_CUR_ALARM& o) { return o.mDelete(t, 1u); }, {1, 4}},
        {"by reference text anywhere", [&](SHM_OAMA_FLT_CUR_ALARM& o) { return o.mDelete(t, "403"); }, {2, 4}},
        {"by empty reference", [&](SHM_OAMA_FLT_CUR_ALARM& o) { return o.mDelete(t, ""); }, {}},
        {"by PC and SP", [&](SHM_OAMA_FLT_CUR_ALARM& o) { return o.mDelete(t, 2, 0); }, {0, 2, 3, 4}},
        {"PC -1 is the cause 0xFFFFFFFF", [&](SHM_OAMA_FLT_CUR_ALARM& o) { return o.mDelete(t, -1, 7); },
         {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t->mClean();
        fill();
        gWrites = 0;
        // Set after fill, so its five inserts do not count. The delete writes the file once,
        // however many rows it removes.
        oamShmWriteFileHook = countWrite;
        SHM_OAMA_FLT_CUR_ALARM o;
        EXPECT_EQ(c.del(o), shmRtn_Success);
        oamShmWriteFileHook = nullptr;
        EXPECT_EQ(gWrites, 1);
        std::vector<xi32> left;
        for (xi32 i = 0; i < 5; i++)
            if (t->mIsUsed(i))
                left.push_back(i);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(semValue(), 1);
    }
    // Every row of a cluster that holds them all.
    t->mClean();
    for (int i = 0; i < 4; i++)
        insert(i, 0, 9);
    SHM_OAMA_FLT_CUR_ALARM o;
    EXPECT_EQ(o.mDelete(t, 9u), shmRtn_Success);
    EXPECT_EQ(t->mHoldNum, 0u);
    EXPECT_EQ(file(), "");
    insert(1, 0, 5);
    LogCapture log;
    EXPECT_EQ(o.mDelete(t, 9u), shmRtn_Fail);
    // SP -1 becomes 0xFFFFFFFF and the row holds 0, so this finds nothing, while the
    // eight-argument select would accept any problem.
    EXPECT_EQ(o.mDelete(t, 1, -1), shmRtn_Fail); // -1 is no wildcard here
    EXPECT_EQ(log.count("There is No Data to Delete"), 2);
    EXPECT_EQ(t->mHoldNum, 1u);
}

TEST_F(AlarmTest, BufferedSelectAndWalk)
{
    SHM_OAMA_FLT_CUR_ALARM o;
    EXPECT_EQ(o.mGetRID(), -1);
    {
        LogCapture log;
        // On an empty table the buffered selects and the walk report no data; the two that look
        // for a single row report a failure.
        EXPECT_EQ(o.mSelect(t), shmRtn_NoData);
        EXPECT_EQ(o.mSelect(t, 1, 0), shmRtn_NoData);
        EXPECT_EQ(o.mSelectNext(t), shmRtn_NoData);
        EXPECT_TRUE(log.has("no rows returned : selectCnt(0)"));
        EXPECT_EQ(o.mSelect(t, (xi32)0), shmRtn_Fail);
        EXPECT_EQ(o.mSelect(t, 1, 0, 1, 1, 1, "", ""), shmRtn_Fail);
    }
    insert(8);
    insert(8);
    insert(9);
    insert(8);
    ASSERT_EQ(o.mSelect(t, (xi32)2), shmRtn_Success);
    EXPECT_EQ(o.probableCause, 9u);
    EXPECT_EQ(o.mGetRID(), -1); // the select by index leaves it
    ASSERT_EQ(o.mSelect(t, 8, 0), shmRtn_Success);
    EXPECT_EQ(o.mGetRID(), 0);
    SHM_OAMA_FLT_CUR_ALARM::SelectBuff* sb = SHM_OAMA_FLT_CUR_ALARM::GetSelectBuff(&o);
    ASSERT_NE(sb, nullptr);
    SHM_OAMA_FLT_CUR_ALARM* buffer = sb->mSelectBuff;
    // Cause 8 is at 0, 1 and 3. The select loaded 0, so two steps give 1 and 3, and the third
    // finds the position equal to the count.
    ASSERT_EQ(o.mSelectNext(t), shmRtn_Success);
    EXPECT_EQ(o.mGetRID(), 1);
    ASSERT_EQ(o.mSelectNext(t), shmRtn_Success);
    EXPECT_EQ(o.mGetRID(), 3);
    LogCapture log;
    EXPECT_EQ(o.mSelectNext(t), shmRtn_NoData);
    EXPECT_TRUE(log.has("no more data : selectCnt(3), nextIdx(3)"));
    ASSERT_EQ(o.mSelect(t), shmRtn_Success); // starts again, same buffer
    EXPECT_EQ(SHM_OAMA_FLT_CUR_ALARM::GetSelectBuff(&o)->mSelectBuff, buffer);
    // Index 1 and not 0: the select of all rows has already loaded the first one.
    ASSERT_EQ(o.mSelectNext(t), shmRtn_Success);
    EXPECT_EQ(o.mGetRID(), 1);
}

TEST_F(AlarmTest, UpdateAndHighProbableCause)
{
    SHM_OAMA_FLT_CUR_ALARM o;
    // Bit 31 is set, so as a signed argument the cause is -2147483647. The comparison of the low
    // 32 bits has to find it for select and delete alike.
    o.probableCause = 0x80000001u;
    o.specialProblem = 4;
    o.hostId = o.vClusterId = o.vServerId = 2;
    snprintf(o.printRefNum, sizeof(o.printRefNum), "R");
    snprintf(o.occurTime, sizeof(o.occurTime), "T");
    ASSERT_EQ(o.mInsert(t), shmRtn_Success);
    SHM_OAMA_FLT_CUR_ALARM f;
    // The second object loads the whole row before the update; mUpdate writes all fields, and
    // unloaded ones would go back to zero.
    ASSERT_EQ(f.mSelect(t, (xi32)0x80000001u, 4, 2, 2, 2, "", ""), shmRtn_Success);
    f.thresholdVal = 77;
    ASSERT_EQ(f.mUpdate(t, f.mGetRID()), shmRtn_Success);
    OamaAlarmTYPE* r = nullptr;
    ASSERT_TRUE(t->mFind(0, &r));
    EXPECT_EQ(r->thresholdVal, 77u);
    LogCapture log;
    EXPECT_EQ(f.mUpdate(t, (xi32)600), shmRtn_Fail);
    EXPECT_TRUE(log.has("shmUID->mFind(600) Fail. err(Out of Range uid(600)/(0,499))"));
    EXPECT_TRUE(log.has("There is No Data to Update"));
    ASSERT_EQ(f.mDelete(t, (xi32)0x80000001u, 4), shmRtn_Success);
    EXPECT_EQ(t->mHoldNum, 0u);
}

TEST_F(AlarmTest, GoldenFile)
{
    SHM_OAMA_FLT_CUR_ALARM o;
    o.seqNo = 0xFFFFFFFEu;
    o.probableCause = 1280;
    o.specialProblem = 3;
    snprintf(o.printRefNum, sizeof(o.printRefNum), "A4030");
    o.alarmLevel = 200;
    snprintf(o.occurTime, sizeof(o.occurTime), "20240701120000");
    o.hostId = 1;
    o.vClusterId = 2;
    o.vServerId = 3;
    o.thresholdVal = 95;
    // snprintf turns the doubled sign into one, so the row holds "cpu 95%" and the file must show
    // that percent sign unchanged.
    snprintf(o.info, sizeof(o.info), "cpu 95%%");
    snprintf(o.procKey, sizeof(o.procKey), "ZOVE/0");
    o.mIpcId = 0xF0010C00u;
    ASSERT_EQ(o.mInsert(t), shmRtn_Success);
    o.seqNo = 2;
    // A second insert of the same object makes a second row, here with nothing between the
    // separators where the information stands.
    o.info[0] = 0;
    ASSERT_EQ(o.mInsert(t), shmRtn_Success);
    EXPECT_EQ(file(), slurp(ZOVE_TEST_DATA_DIR "/alarm_golden.data"));
    LogCapture log;
    EXPECT_EQ(o.mCreateTable(t), shmRtn_Success);
    EXPECT_EQ(log.count("Find idx("), 2);
}

TEST_F(AlarmTest, DeadHoldersBlockNobody)
{
    // Killed in the middle of an insert, holding the common semaphore.
    pid_t pid = fork();
    if (pid == 0) {
        // The hook runs inside the insert: row stored, semaphore held. SIGKILL cannot be caught,
        // so the child runs no code to give it back.
        oamShmWriteFileHook = [](const xc8*) { raise(SIGKILL); };
        SHM_OAMA_FLT_CUR_ALARM c;
        snprintf(c.printRefNum, sizeof(c.printRefNum), "R");
        snprintf(c.occurTime, sizeof(c.occurTime), "T");
        c.mInsert(t);
        _exit(1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(semValue(), 1);
    EXPECT_EQ(insert(3), 1); // the dead child's row stays taken

    // Killed inside the table's own mutex.
    pid = fork();
    if (pid == 0) {
        t->mMutex.mLock();
        raise(SIGKILL);
    }
    waitpid(pid, nullptr, 0);
    // The parent's insert must get past a mutex whose owner is dead. Rows 0 and 1 are taken, so it
    // gets index 2.
    EXPECT_EQ(insert(4), 2);
}

TEST_F(AlarmTest, SelectionBuffersPerObject)
{
    insert(1);
    auto count = [] {
        // The registry is null until a first select needs it, and that counts as no buffers.
        auto* reg = SHM_OAMA_FLT_CUR_ALARM::sResultArray;
        return reg == nullptr ? 0u : reg->mHoldNum;
    };
    xui32 before = count();
    {
        SHM_OAMA_FLT_CUR_ALARM a, b;
        ASSERT_EQ(a.mSelect(t), shmRtn_Success);
        ASSERT_EQ(a.mSelect(t), shmRtn_Success);
        ASSERT_EQ(b.mSelect(t), shmRtn_Success);
        // Two selects on a share one entry and b has its own, so the count rises by 2; both go
        // with the objects at the end of the block.
        EXPECT_EQ(count(), before + 2);
    }
    EXPECT_EQ(count(), before);
    EXPECT_FALSE(SHM_OAMA_FLT_CUR_ALARM::DeleteSelectBuff(nullptr));

    // An object released while the process exits still finds its registry.
    pid_t pid = fork();
    if (pid == 0) {
        static SHM_OAMA_FLT_CUR_ALARM atExit;
        atExit.mSelect(t);
        // exit runs the destructors of static objects, where _exit would not. The release of
        // atExit's buffer therefore happens during shutdown, and a crash there would show in the
        // status the parent reads.
        exit(SHM_OAMA_FLT_CUR_ALARM::GetSelectBuff(&atExit) != nullptr ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

} // namespace
