// The three-semaphore set: lock value, process counter and create lock.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"

namespace {

const char* const kSrc = "USem";

constexpr int kSemNum = 3;

// Semaphore 2 is free at zero. Waiting for zero and raising it to one happen as one atomic step,
// and SEM_UNDO drops it again if the holder dies.
sembuf op_lock[2]      = {{2, 0, 0}, {2, 1, SEM_UNDO}};
// Joins by taking one from the counter and frees the create lock in the same step, so nobody can
// see the set unlocked but not yet counted.
sembuf op_endcreate[2] = {{1, -1, SEM_UNDO}, {2, -1, SEM_UNDO}};
sembuf op_open[1]      = {{1, -1, SEM_UNDO}};
// Leaves under the create lock. The +1 here cancels the -1 undo left by joining, so a process that
// has closed changes nothing at exit.
sembuf op_close[3]     = {{2, 0, 0}, {2, 1, SEM_UNDO}, {1, 1, SEM_UNDO}};
sembuf op_unlock[1]    = {{2, -1, SEM_UNDO}};

// Gives the create lock back after a failed step, so that no other process
// blocks in its next create or close.
void giveBackCreateLock(int id, const char* who)
{
    if (semop(id, op_unlock, 1) < 0)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s()> Can't Unlock semop() error(%s)", who, strerror(errno));
}

// Changes the lock value by amount. A negative amount blocks until the value is large enough, and
// the kernel reverses the change if the process ends first.
xi32 semOp(xi32 id, short amount)
{
    // A local operation instead of a shared template: safe from any thread.
    sembuf op = {0, amount, SEM_UNDO};
    if (semop(id, &op, 1) < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<sem_op()> semop() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    return 0;
}

} // namespace

// Creates or joins the set. With a maximum of N the first caller leaves the counter at N-1 and the
// second at N-2; initVal counts for the first alone.
xi32 uSemCreate(key_t key, xi32 initVal)
{
    // Zero is IPC_PRIVATE, which would give an unshared set, and -1 is what ftok() returns on
    // failure.
    if (key == 0 || key == -1)
        return USYSV_FAIL;

    int id;
    // The set can vanish between semget() and semop(), so EINVAL starts over with a fresh
    // semget().
    for (;;) {
        id = semget(key, kSemNum, IPC_CREAT | uSysVMode());
        if (id < 0) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemCreate()>  semget() error(%s)", strerror(errno));
            return USYSV_FAIL;
        }
        if (semop(id, op_lock, 2) == 0)
            break;
        if (errno != EINVAL) { // EINVAL: removed meanwhile by its last member
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemCreate()> Can't Lock!! semop() error(%s)",
                 strerror(errno));
            return USYSV_FAIL;
        }
    }

    int cnt = semctl(id, 1, GETVAL);
    if (cnt < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemCreate()> Can't Get Value!! semctl() error(%s)",
             strerror(errno));
        giveBackCreateLock(id, "uSemCreate");
        return USYSV_FAIL;
    }
    if (cnt == 0) {
        // The lock value goes in before the counter, because a positive counter lets a waiting
        // uSemOpen() through at once.
        if (semctl(id, 0, SETVAL, initVal) < 0) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemCreate()> Can't Set Value!! semctl(0) error(%s)",
                 strerror(errno));
            giveBackCreateLock(id, "uSemCreate");
            return USYSV_FAIL;
        }
        if (semctl(id, 1, SETVAL, IPC_SEM_MAXPROC_NUM) < 0) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemCreate()> Can't Set Value!! semctl(1) error(%s)",
                 strerror(errno));
            giveBackCreateLock(id, "uSemCreate");
            return USYSV_FAIL;
        }
    }
    if (semop(id, op_endcreate, 2) < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemCreate()> Can't End Create!! semop() error(%s)",
             strerror(errno));
        // A failed semop() applies neither operation, so the create lock is still held here.
        giveBackCreateLock(id, "uSemCreate");
        return USYSV_FAIL;
    }
    return id;
}

// Joins an existing set and never creates one. It blocks while the counter is zero, as it is until
// the creator has filled it in.
xi32 uSemOpen(key_t key)
{
    if (key == 0 || key == -1)
        return USYSV_FAIL;
    int id = semget(key, kSemNum, 0);
    if (id < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemOpen()> semget() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    if (semop(id, op_open, 1) < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemOpen()> Can't Open semop() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    return id;
}

xi32 uSemLock(xi32 id)
{
    return semOp(id, -1);
}

xi32 uSemUnlock(xi32 id)
{
    return semOp(id, 1);
}

// Leaves the set and removes it with the last member. With two members the counter goes from N-2
// to N-1, then to N, which triggers the removal.
xi32 uSemClose(xi32 id)
{
    if (semop(id, op_close, 3) < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemClose()> semop() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    int cnt = semctl(id, 1, GETVAL);
    if (cnt < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemClose()> Can't GETVAL semctl() error(%s)",
             strerror(errno));
        giveBackCreateLock(id, "uSemClose");
        return USYSV_FAIL;
    }
    // A counter above the maximum means more closes than joins; the set is left in place.
    if (cnt > IPC_SEM_MAXPROC_NUM) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM");
        giveBackCreateLock(id, "uSemClose");
        return USYSV_FAIL;
    }
    if (cnt == IPC_SEM_MAXPROC_NUM) {
        // The last member: removing the set also frees the create lock.
        if (semctl(id, 0, IPC_RMID) < 0) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemDelete()> semctl() error(%s)", strerror(errno));
            giveBackCreateLock(id, "uSemClose");
            return USYSV_FAIL;
        }
        return 0;
    }
    if (semop(id, op_unlock, 1) < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemClose()> Can't Unlock semop() error(%s)",
             strerror(errno));
        return USYSV_FAIL;
    }
    return 0;
}

// Removes the set at once, whatever the counter says; processes blocked on it wake with an error.
xi32 uSemDelete(xi32 id)
{
    if (semctl(id, 0, IPC_RMID) < 0) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<uSemDelete()> semctl() error(%s)", strerror(errno));
        return USYSV_FAIL;
    }
    return 0;
}
