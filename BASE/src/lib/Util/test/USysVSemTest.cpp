/*
 * Runs the semaphore wrappers on real System V sets and reads the raw values back with semctl. In
 * each set, semaphore 0 is the lock, semaphore 1 counts down from 1000 by one per member, and
 * semaphore 2 is the create lock, which rests at 0. A forked Child plays the second member, moving
 * step by step with the parent over two pipes. Sets outlive processes, so every test that makes
 * one must also see it removed.
 */
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <gtest/gtest.h>

#include "BASE/Util/USysV.h"
#include "USysVTestLog.h"

namespace {

constexpr key_t kKeyTwoProc = 0x50400201;
constexpr key_t kKeyKilled = 0x50400202;
constexpr key_t kKeyInitVal = 0x50400203;
constexpr key_t kKeyForced = 0x50400204;
constexpr key_t kKeyMissing = 0x504002FF;

int semVal(xi32 id, int num)
{
    return semctl(id, num, GETVAL);
}

bool setExists(key_t key)
{
    // Without IPC_CREAT this only looks the key up, so the check cannot bring a set into being.
    return semget(key, 3, 0) >= 0;
}

// A child that runs body, reports one byte, then waits for the parent's go
// (or its death) before running after.
struct Child {
    pid_t pid = -1;
    int   toParent[2] = {-1, -1};
    int   toChild[2] = {-1, -1};

    // The child never returns from here: it leaves through _exit, otherwise it would go on running
    // the parent's tests. An ASSERT that fails ends only this method, not the calling test.
    void start(const std::function<char()>& body, const std::function<char()>& after)
    {
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(toChild), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char r = body();
            (void)!write(toParent[1], &r, 1);
            char go;
            if (read(toChild[0], &go, 1) != 1)
                _exit(3);
            r = after();
            (void)!write(toParent[1], &r, 1);
            _exit(0);
        }
    }
    char report()
    {
        char r = 0;
        // 0 stands for a failed read and matches none of the letters the tests wait for.
        return read(toParent[0], &r, 1) == 1 ? r : 0;
    }
    char go()
    {
        char c = 'g';
        (void)!write(toChild[1], &c, 1);
        // Waiting for the second byte means that after() has finished by the time the caller looks
        // at the set.
        return report();
    }
    void finish()
    {
        int st;
        waitpid(pid, &st, 0);
        for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
            close(fd);
    }
};

} // namespace

TEST(USysVSem, CounterFollowsMembersAndTheLastCloseRemovesTheSet)
{
    LogCapture log("twoproc");
    xi32       id = uSemCreate(kKeyTwoProc, 1);
    ASSERT_GE(id, 0);
    EXPECT_EQ(sysvipcPerms("/proc/sysvipc/sem", kKeyTwoProc) & 0777, USYSV_DEFAULT_MODE);

    Child child;
    // The second step looks the id up again by key, as the two lambdas share no state.
    child.start([] { return uSemOpen(kKeyTwoProc) >= 0 ? 'o' : 'x'; },
                [] { return uSemClose(semget(kKeyTwoProc, 3, 0)) == 0 ? 'c' : 'x'; });
    ASSERT_EQ(child.report(), 'o');
    // Two members: 1000 - 2 = 998.
    EXPECT_EQ(semVal(id, 1), 998);
    EXPECT_EQ(semVal(id, 2), 0);

    ASSERT_EQ(child.go(), 'c');
    child.finish();
    EXPECT_TRUE(setExists(kKeyTwoProc));
    // Read after the child has exited, so a count given back twice, by the close and again at
    // process exit, would show as 1000.
    EXPECT_EQ(semVal(id, 1), 999);

    EXPECT_EQ(uSemClose(id), 0);
    EXPECT_FALSE(setExists(kKeyTwoProc));
    EXPECT_EQ(log.text(), "");
}

TEST(USysVSem, KilledHolderGivesLockAndCountBack)
{
    xi32 id = uSemCreate(kKeyKilled, 1);
    ASSERT_GE(id, 0);
    Child child;
    child.start(
        [] {
            xi32 cid = uSemOpen(kKeyKilled);
            return cid >= 0 && uSemLock(cid) == 0 ? 'l' : 'x';
        },
        [] { return 'x'; });
    ASSERT_EQ(child.report(), 'l');
    EXPECT_EQ(semVal(id, 0), 0);
    EXPECT_EQ(semVal(id, 1), 998);

    // SIGKILL lets no code of the child run, so only the kernel's undo of its semaphore operations
    // can restore the values. The second lambda is never reached.
    kill(child.pid, SIGKILL);
    // Reaping the child first ensures the undo has been applied before the values are read.
    child.finish();
    EXPECT_EQ(semVal(id, 0), 1);
    EXPECT_EQ(semVal(id, 1), 999);
    EXPECT_EQ(uSemLock(id), 0);
    EXPECT_EQ(semVal(id, 0), 0);
    EXPECT_EQ(uSemUnlock(id), 0);
    EXPECT_EQ(uSemClose(id), 0);
    EXPECT_FALSE(setExists(kKeyKilled));
}

TEST(USysVSem, ExistingSetKeepsItsLockValue)
{
    xi32 id = uSemCreate(kKeyInitVal, 5);
    ASSERT_GE(id, 0);
    EXPECT_EQ(semVal(id, 0), 5);
    // The second create ignores its value 1 but still counts as a member, hence 998 below and two
    // closes before the set goes.
    EXPECT_EQ(uSemCreate(kKeyInitVal, 1), id);
    EXPECT_EQ(semVal(id, 0), 5);
    EXPECT_EQ(semVal(id, 1), 998);
    EXPECT_EQ(uSemClose(id), 0);
    EXPECT_TRUE(setExists(kKeyInitVal));
    EXPECT_EQ(uSemClose(id), 0);
    EXPECT_FALSE(setExists(kKeyInitVal));
}

TEST(USysVSem, ReservedKeysAreRefusedSilently)
{
    LogCapture log("keys");
    // The calls run while the table is being filled, so the log check after the loop covers all
    // four. Key 0 is IPC_PRIVATE, with which a plain semget would make a new set each time; -1 is
    // what ftok returns on failure.
    struct {
        const char* what;
        xi32        result;
    } cases[] = {
        {"create 0", uSemCreate(0, 1)},
        {"create -1", uSemCreate(-1, 1)},
        {"open 0", uSemOpen(0)},
        {"open -1", uSemOpen(-1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, USYSV_FAIL) << c.what;
    EXPECT_EQ(log.text(), "");
}

TEST(USysVSem, FailedCloseGivesTheCreateLockBack)
{
    LogCapture log("forced");
    xi32       id = uSemCreate(kKeyForced, 1);
    ASSERT_GE(id, 0);
    // Counting down from 1000 can never give 1001, so this forces uSemClose onto its error path.
    ASSERT_EQ(semctl(id, 1, SETVAL, 1001), 0);
    EXPECT_EQ(uSemClose(id), USYSV_FAIL);
    EXPECT_TRUE(log.has("<uSemClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM\n"));
    EXPECT_EQ(semVal(id, 2), 0);
    // Not blocked: a later create still gets through the create lock.
    EXPECT_EQ(uSemCreate(kKeyForced, 1), id);
    // Removes the set whatever its counter says, which a close can no longer do here.
    EXPECT_EQ(uSemDelete(id), 0);
    EXPECT_FALSE(setExists(kKeyForced));
}

TEST(USysVSem, SystemFailuresAreLogged)
{
    LogCapture log("errors");
    EXPECT_EQ(uSemOpen(kKeyMissing), USYSV_FAIL);
    EXPECT_TRUE(log.has("<uSemOpen()> semget() error(No such file or directory)"));

    // Creating and deleting at once yields an id that was valid and is now stale, so each call
    // below fails with EINVAL.
    xi32 id = uSemCreate(kKeyMissing, 1);
    ASSERT_GE(id, 0);
    ASSERT_EQ(uSemDelete(id), 0);
    // Lock and unlock log the same text, so only their results tell these two rows apart.
    struct {
        const char* text;
        xi32        result;
    } cases[] = {
        {"<sem_op()> semop() error(Invalid argument)", uSemLock(id)},
        {"<sem_op()> semop() error(Invalid argument)", uSemUnlock(id)},
        {"<uSemClose()> semop() error(Invalid argument)", uSemClose(id)},
        {"<uSemDelete()> semctl() error(Invalid argument)", uSemDelete(id)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, USYSV_FAIL) << c.text;
        EXPECT_TRUE(log.has(c.text)) << c.text;
    }
}
