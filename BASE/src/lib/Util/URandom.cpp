// The pool of random bytes: one batch of the operating system's source per
// U_RAND_POOL_LEN bytes drawn, per thread.
#include "BASE/Util/URandom.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BASE/Util/ULog.h"

namespace {
const char kSrc[] = "URandom";
const char kDevPath[] = "/dev/urandom";

struct Pool {
    xuc8   mBuf[U_RAND_POOL_LEN];
    // Unread bytes, at the end of mBuf; zero-initialised means empty.
    size_t mLeft;
};
thread_local Pool tPool;

ssize_t sysGetrandom(void* buf, size_t n, unsigned int flags) { return getrandom(buf, n, flags); }

URandGetFn  gGetFn = sysGetrandom;
const char* gPath = kDevPath;
std::mutex  gFileLock; // the fallback's descriptor and path
int         gFd = -1;

// Only the forking thread lives on in the child, and its pool is its
// parent's: emptied, so the child's first draw reads the source.
void onForkChild() { tPool.mLeft = 0; }
const int kAtFork = pthread_atfork(nullptr, nullptr, onForkChild);

size_t fromGetrandom(xuc8* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = gGetFn(p + got, n - got, 0);
        if (r > 0)
            got += (size_t)r;
        else if (r < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return got;
}

bool fromFile(xuc8* p, size_t n)
{
    std::lock_guard<std::mutex> hold(gFileLock);
    if (gFd < 0 && (gFd = open(gPath, O_RDONLY | O_CLOEXEC)) < 0)
        return false;
    while (n > 0) {
        ssize_t r = read(gFd, p, n);
        if (r > 0) {
            p += r;
            n -= (size_t)r;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool refill()
{
    Pool&  pool = tPool;
    size_t got = fromGetrandom(pool.mBuf, sizeof(pool.mBuf));
    if (got < sizeof(pool.mBuf) && !fromFile(pool.mBuf + got, sizeof(pool.mBuf) - got))
        return false;
    pool.mLeft = sizeof(pool.mBuf);
    return true;
}

void noSource()
{
    ULOG(LOG_CRIT, MOD_APP, kSrc, "uRandFill] neither getrandom nor %s gives random bytes", gPath);
}
} // namespace

bool uRandReady()
{
    (void)kAtFork;
    if (tPool.mLeft != 0 || refill())
        return true;
    noSource();
    return false;
}

void uRandFill(void* p, size_t n)
{
    xuc8* out = static_cast<xuc8*>(p);
    Pool& pool = tPool;
    while (n > 0) {
        if (pool.mLeft == 0 && !refill()) {
            noSource();
            abort();
        }
        size_t take = n < pool.mLeft ? n : pool.mLeft;
        memcpy(out, pool.mBuf + sizeof(pool.mBuf) - pool.mLeft, take);
        pool.mLeft -= take;
        out += take;
        n -= take;
    }
}

xui64 uRandU64()
{
    xui64 v;
    uRandFill(&v, sizeof(v));
    return v;
}

void uRandDrop() { tPool.mLeft = 0; }

void uRandSetSource(URandGetFn fn, const char* fallbackPath)
{
    std::lock_guard<std::mutex> hold(gFileLock);
    gGetFn = fn != nullptr ? fn : sysGetrandom;
    gPath = fallbackPath != nullptr ? fallbackPath : kDevPath;
    if (gFd >= 0)
        close(gFd);
    gFd = -1;
    tPool.mLeft = 0;
}
