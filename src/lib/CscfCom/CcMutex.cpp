// The overload lock: robust, so that a call process killed inside a check
// cannot stop every other one.
#include "CscfCom/CcMutex.h"

#include <cerrno>

#include "BASE/Gen/GenShm.h"
#include "BASE/Util/ULog.h"

namespace {
const char kSrc[] = "CcMutex";
}

CcMutexInitFn T_MtxLock::sMutexInit = genShmMutexInit;

T_MtxLock::T_MtxLock()
{
    (void)mInit();
}

int T_MtxLock::mDestroy()
{
    return pthread_mutex_destroy(&mId);
}

int T_MtxLock::sInitMutex()
{
    int rc = sMutexInit(&mId);
    if (rc == EBUSY)
        ULOG(LOG_MIN, MOD_APP, kSrc, "An attempt was  detected to re-initialize the  object");
    return rc;
}

int T_MtxLock::mInit()
{
    int rc = sInitMutex();
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) == 0) {
        if (pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0)
            pthread_cond_init(&mCond, &attr);
        pthread_condattr_destroy(&attr);
    }
    return rc;
}

int T_MtxLock::sTaken(int rc)
{
    if (rc == 0)
        return 0;
    if (rc == EOWNERDEAD) {
        // Made consistent in place: a new mutex under processes asleep on
        // the old one would strand them.
        ULOG(LOG_CRIT, MOD_APP, kSrc, "The last owner of  this  mutex  died");
        return genShmMutexTaken(&mId, rc);
    }
    if (rc == ENOTRECOVERABLE) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "LOCK NOT RECOVERABLE");
        ULOG(LOG_CRIT, MOD_APP, kSrc, "The last owner of  this  mutex  died");
        pthread_mutex_destroy(&mId);
        (void)sInitMutex();
    }
    return rc;
}

int T_MtxLock::mLock()
{
    return sTaken(pthread_mutex_lock(&mId));
}

// A dead holder's lock found here is taken over as mLock does.
int T_MtxLock::mTryLock()
{
    return sTaken(pthread_mutex_trylock(&mId));
}

int T_MtxLock::mUnlock()
{
    return pthread_mutex_unlock(&mId);
}

int T_MtxLock::mWait()
{
    return pthread_cond_wait(&mCond, &mId);
}

int T_MtxLock::mSignal()
{
    return pthread_cond_signal(&mCond);
}
