// A lock that the call processes of the node share by placing it in a
// System V segment: a robust process-shared mutex and a process-shared
// condition variable. Plain data; usable only at the address it was
// initialised at, so a copy placed in a segment is initialised again there.
#pragma once

#include <pthread.h>

#include <cstddef>

// Mutex set-up of mInit; tests replace it to see a re-initialisation
// refused.
typedef int (*CcMutexInitFn)(pthread_mutex_t* mtx);

class T_MtxLock {
public:
    static CcMutexInitFn sMutexInit;

    pthread_mutex_t mId;
    pthread_cond_t  mCond;

    // Initialised as by mInit, the result dropped. A copy is raw bytes (the
    // shared-row family copies rows): mInit it where it lies before use.
    T_MtxLock();
    // Destroys the mutex only (mCond is left alone). Explicit rather than a
    // destructor: a lock in a segment is never destroyed, and rows of the
    // shared tables must stay trivially copyable.
    int mDestroy();

    // Every operation answers the POSIX result: 0, else the error number.
    int mInit();
    // 0 with the lock held, also when the last holder died holding it
    // (CRIT line; what it guarded may be one update short). Otherwise the
    // lock is not held.
    int mLock();
    // EBUSY when held elsewhere; a dead holder's lock is taken as by mLock.
    int mTryLock();
    int mUnlock();
    int mWait();
    int mSignal();

private:
    int sInitMutex();
    int sTaken(int rc);
};
static_assert(sizeof(T_MtxLock) == 88, "T_MtxLock is a shared format");
static_assert(offsetof(T_MtxLock, mCond) == 40);
