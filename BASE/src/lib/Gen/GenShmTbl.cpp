// Lock set-up of the single-part shared-memory tables.
#include <cerrno>
#include <cstring>

#include "BASE/Gen/GenShmTbl.h"

// Prepares the one lock that guards a table, a mutex or a System V semaphore, and on success
// leaves mIsValid set on just the chosen one.
Boolean genShmTblMutexSetup(GenMutex* mtx, GenSem* sem, const char* mutexText)
{
    errno = 0;
    if (!mtx->mInit()) {
        genErrSet(mutexText, strerror(errno != 0 ? errno : EINVAL));
        return uFalse;
    }
    mtx->mIsValid = uTrue;
    sem->mIsValid = uFalse;
    return uTrue;
}

Boolean genShmTblSemSetup(GenMutex* mtx, GenSem* sem, key_t semKey)
{
    sem->mKey = semKey;
    xi32 id = sem->mOpen(semKey);
    if (id < 0) {
        int err = errno;
        genErrSet("mSem->mOpen(0x%x) Fail. err(%s)", (unsigned)semKey, strerror(err));
        return uFalse;
    }
    sem->mId = id;
    sem->mIsValid = uTrue;
    mtx->mIsValid = uFalse;
    return uTrue;
}

// Clears the semaphore fields first, so a failed set-up leaves no stale id; mtx->mIsValid changes
// only once a set-up succeeds.
Boolean genShmTblCtorSetup(GenMutex* mtx, GenSem* sem, key_t semKey, Boolean withSem, const char* mutexText)
{
    sem->mKey = 0;
    sem->mId = 0;
    sem->mIsValid = uFalse;
    return withSem ? genShmTblSemSetup(mtx, sem, semKey) : genShmTblMutexSetup(mtx, sem, mutexText);
}
