// Locks, completion mark and dump writer shared by the shared-memory table
// families.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <atomic>

#include "BASE/Gen/GenShmTbl.h"
#include "BASE/Gen/GenUtil.h"

namespace {

// Locks and unlocks a table through whichever lock is marked valid, publishes that a table is
// ready, and writes dumps into a bounded buffer. Lock set-up must come first, because locking and
// unlocking both choose by the mutex's mIsValid, which must not change in between. The dump writer
// keeps its text terminated and its length below the capacity.
constexpr xui32 kIndentWidth = 5;

// GenMutex reports no error number; a robust mutex refuses only when it
// can no longer be made consistent or is not a mutex at all.
const char* mutexErr()
{
    return errno != 0 ? strerror(errno) : strerror(ENOTRECOVERABLE);
}

void sleepOneMsec()
{
    usleep(1000);
}

} // namespace

GenShmWait::SleepFn GenShmWait::sSleep = sleepOneMsec;

// pRecovered must not be null. Only the mutex path can set it; a semaphore lock comes back through
// SEM_UNDO without any notice.
Boolean genShmTblLock(GenMutex* mtx, GenSem* sem, Boolean* pRecovered, const char* who)
{
    *pRecovered = uFalse;
    if (mtx->mIsValid) {
        // pthread calls return their error instead of setting errno, so an old value would
        // otherwise end up in the message.
        errno = 0;
        if (!mtx->mLock(pRecovered)) {
            genErrSet("%smMutex.mLock() Fail. err(%s)", who, mutexErr());
            return uFalse;
        }
        return uTrue;
    }
    if (sem->mLock(sem->mId) < 0) {
        int err = errno;
        genErrSet("%smSem.mLock(%d) Fail. err(%s)", who, (int)sem->mId, strerror(err));
        return uFalse;
    }
    return uTrue;
}

Boolean genShmTblUnlock(GenMutex* mtx, GenSem* sem, const char* who)
{
    if (mtx->mIsValid) {
        errno = 0;
        if (!mtx->mUnlock()) {
            genErrSet("%smMutex.mUnlock() Fail. err(%s)", who, mutexErr());
            return uFalse;
        }
        return uTrue;
    }
    if (sem->mUnlock(sem->mId) < 0) {
        int err = errno;
        genErrSet("%smSem.mUnlock(%d) Fail. err(%s)", who, (int)sem->mId, strerror(err));
        return uFalse;
    }
    return uTrue;
}

Boolean genShmTblIsComplete(const GenTableInfo* head)
{
    Boolean* p = const_cast<Boolean*>(&head->mIsComplete);
    // Pairs with the release store below: whoever reads uTrue here also sees what the setter wrote
    // before it. The const_cast serves atomic_ref; nothing is written.
    return std::atomic_ref<Boolean>(*p).load(std::memory_order_acquire) == uTrue ? uTrue : uFalse;
}

// Call this last, after the table is filled; later writes are not covered by the mark.
void genShmTblSetComplete(GenTableInfo* head)
{
    std::atomic_ref<Boolean>(head->mIsComplete).store(uTrue, std::memory_order_release);
}

const xc8* genShmBool2Str(Boolean b)
{
    return b ? "uTrue" : "uFalse";
}

Boolean genShmLockSetup(GenMutex* mtx, GenSem* sem, key_t semKey, const char* mutexText)
{
    // A key of 0 selects the mutex.
    if (semKey != 0)
        return genShmTblSemSetup(mtx, sem, semKey);
    errno = 0;
    if (!mtx->mInit()) {
        genErrSet(mutexText, mutexErr());
        return uFalse;
    }
    mtx->mIsValid = uTrue;
    sem->mIsValid = uFalse;
    return uTrue;
}

// --- GenShmPrt ------------------------------------------------------------------

GenShmPrt::GenShmPrt(xc8* buff, xui32 buffLen) : mLen(0), mBuff(buff), mCap(buffLen)
{
    if (mCap > 0)
        mBuff[0] = '\0';
}

void GenShmPrt::sPut(const char* fmt, va_list ap)
{
    if (mLen + 1 >= mCap)
        return;
    int n = vsnprintf(mBuff + mLen, mCap - mLen, fmt, ap);
    if (n < 0)
        return;
    // vsnprintf() returns the wanted length, so a cut text needs clamping: capacity 16, length 10
    // and 20 more characters give 30, set back to 15, where the NUL is.
    mLen += (xui32)n;
    if (mLen >= mCap)
        mLen = mCap - 1;
}

void GenShmPrt::mTitle(xui32 indent, const char* fmt, ...)
{
    if (mLen + indent * kIndentWidth + 1 < mCap) {
        memset(mBuff + mLen, ' ', indent * kIndentWidth);
        mLen += indent * kIndentWidth;
        mBuff[mLen] = '\0';
    }
    va_list ap;
    va_start(ap, fmt);
    sPut(fmt, ap);
    va_end(ap);
}

Boolean GenShmPrt::mLine(xui32 indent, xui32 reserve, const char* name, const char* fmt, ...)
{
    // The sum is taken in 64 bits so that it cannot wrap and pass the check.
    if ((xui64)mLen + indent * kIndentWidth + reserve >= mCap) {
        if (errorData.string[0] == '\0')
            genErrSet("<mPrint> Exceed buffLen(%d) at %s", (int)mCap, name);
        return uFalse;
    }
    memset(mBuff + mLen, ' ', indent * kIndentWidth);
    mLen += indent * kIndentWidth;
    mBuff[mLen] = '\0';
    va_list ap;
    va_start(ap, fmt);
    sPut(fmt, ap);
    va_end(ap);
    return uTrue;
}

Boolean GenShmPrt::mHex(const void* p, xui32 len, const char* name)
{
    const xc8* hex = genUtilGetHexDump(p, len, uFalse);
    xsize_t    n = strlen(hex);
    // Leaves room for the newline and NUL: in an empty buffer of 10, a dump of 8 characters fits
    // exactly and 9 is refused.
    if ((xui64)mLen + n + 1 >= mCap) {
        if (errorData.string[0] == '\0')
            genErrSet("<mPrint> Exceed buffLen(%d) at %s", (int)mCap, name);
        return uFalse;
    }
    memcpy(mBuff + mLen, hex, n);
    mLen += (xui32)n;
    mBuff[mLen++] = '\n';
    mBuff[mLen] = '\0';
    return uTrue;
}
