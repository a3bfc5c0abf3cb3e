// The select world's wait on a level-triggered epoll instance.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BkWorldInt.h"

using namespace bkw;

namespace {

constexpr int kWords = (kSelectMaxFd + 1) / 64;
// A descriptor closed under its sensor is dropped by the kernel without a
// word: a lone select over the request finds it this often.
constexpr time_t kProbeSecs = 1;
// What select counts as readable and as writable.
constexpr xui32 kRdReady = EPOLLIN | EPOLLHUP | EPOLLERR;
constexpr xui32 kWrReady = EPOLLOUT | EPOLLERR;

inline const xui64* words(const fd_set* s)
{
    return reinterpret_cast<const xui64*>(s);
}

inline xui64* words(fd_set* s)
{
    return reinterpret_cast<xui64*>(s);
}

static_assert(sizeof(fd_set) == kWords * sizeof(xui64), "fd_set is 1024 bits");

// A forked child shares its parent's instances: what one of them tells the
// kernel the other would hear. The child makes its own before it uses one.
std::atomic<xui32> sForkGen{0};

void sOnFork()
{
    sForkGen.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

SelectEpoll* SelectEpoll::make()
{
    static const bool kWatchForks = pthread_atfork(nullptr, nullptr, sOnFork) == 0;
    (void)kWatchForks;
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "epoll_create1 Fail. err(%d,%s): the world waits with select", e,
             strerror(e));
        return nullptr;
    }
    SelectEpoll* ep = new (std::nothrow) SelectEpoll;
    if (ep == nullptr) {
        close(fd);
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "new SelectEpoll Fail: the world waits with select");
        return nullptr;
    }
    ep->mFd = fd;
    ep->mForkGen = sForkGen.load(std::memory_order_relaxed);
    FD_ZERO(&ep->mSeenRd);
    FD_ZERO(&ep->mSeenWr);
    FD_ZERO(&ep->mInRd);
    FD_ZERO(&ep->mInWr);
    FD_ZERO(&ep->mStale);
    FD_ZERO(&ep->mSelectOnly);
    return ep;
}

SelectEpoll::~SelectEpoll()
{
    // A lost instance's number may be someone else's by now.
    if (mFd >= 0 && !mLost)
        close(mFd);
}

int SelectEpoll::ctl(int op, xi32 fd, xui32 events)
{
    epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = events;
    ev.data.fd = fd;
    mCtlNum++;
    return epoll_ctl(mFd, op, fd, &ev);
}

void SelectEpoll::setIn(xi32 fd, bool r, bool w)
{
    bool was = FD_ISSET(fd, &mInRd) || FD_ISSET(fd, &mInWr);
    if (r)
        FD_SET(fd, &mInRd);
    else
        FD_CLR(fd, &mInRd);
    if (w)
        FD_SET(fd, &mInWr);
    else
        FD_CLR(fd, &mInWr);
    bool is = r || w;
    if (is && !was)
        mInNum++;
    else if (was && !is)
        mInNum--;
}

void SelectEpoll::touch(xi32 fd)
{
    if (!fdInSelectRange(fd))
        return;
    FD_SET(fd, &mStale);
    mAnyStale = true;
}

void SelectEpoll::forget(xi32 fd)
{
    if (!fdInSelectRange(fd))
        return;
    touch(fd);
    if (!FD_ISSET(fd, &mInRd) && !FD_ISSET(fd, &mInWr))
        return;
    if (mForkGen != sForkGen.load(std::memory_order_relaxed))
        return;
    // Refused when the owner closed it first: the kernel dropped it then.
    ctl(EPOLL_CTL_DEL, fd, 0);
    setIn(fd, false, false);
}

void SelectEpoll::recheckAll()
{
    xui64*       st = words(&mStale);
    const xui64* a = words(&mInRd);
    const xui64* b = words(&mInWr);
    const xui64* c = words(&mSeenRd);
    const xui64* d = words(&mSeenWr);
    for (int i = 0; i < kWords; i++)
        st[i] |= a[i] | b[i] | c[i] | d[i];
    mAnyStale = true;
}

bool SelectEpoll::ownInstance()
{
    xui32 gen = sForkGen.load(std::memory_order_relaxed);
    if (mForkGen == gen)
        return true;
    mForkGen = gen;
    // Our copy of the parent's; closing it leaves the parent's alone.
    close(mFd);
    mFd = epoll_create1(EPOLL_CLOEXEC);
    if (mFd < 0) {
        mLost = true;
        return false;
    }
    recheckAll();
    FD_ZERO(&mInRd);
    FD_ZERO(&mInWr);
    mInNum = 0;
    return true;
}

// One descriptor of the request brought in step; false (errno EBADF) when it
// is not open.
bool SelectEpoll::apply(xi32 fd, bool wantRd, bool wantWr)
{
    bool stale = FD_ISSET(fd, &mStale);
    bool haveRd = FD_ISSET(fd, &mInRd);
    bool haveWr = FD_ISSET(fd, &mInWr);
    auto seen = [&] {
        wantRd ? FD_SET(fd, &mSeenRd) : FD_CLR(fd, &mSeenRd);
        wantWr ? FD_SET(fd, &mSeenWr) : FD_CLR(fd, &mSeenWr);
        FD_CLR(fd, &mStale);
    };
    if (stale && FD_ISSET(fd, &mSelectOnly)) {
        FD_CLR(fd, &mSelectOnly);
        mSelectOnlyNum--;
    }
    if (FD_ISSET(fd, &mSelectOnly) || (!stale && wantRd == haveRd && wantWr == haveWr)) {
        seen();
        return true;
    }
    if (!wantRd && !wantWr) {
        if (haveRd || haveWr)
            ctl(EPOLL_CTL_DEL, fd, 0);
        setIn(fd, false, false);
        seen();
        return true;
    }
    xui32 events = (wantRd ? (xui32)EPOLLIN : 0u) | (wantWr ? (xui32)EPOLLOUT : 0u);
    bool  have = haveRd || haveWr;
    int   rc = ctl(have ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, events);
    // The instance may hold the number for a file that is gone, or not
    // hold it for the one now behind it.
    if (rc < 0 && have && errno == ENOENT)
        rc = ctl(EPOLL_CTL_ADD, fd, events);
    else if (rc < 0 && !have && errno == EEXIST)
        rc = ctl(EPOLL_CTL_MOD, fd, events);
    if (rc == 0) {
        setIn(fd, wantRd, wantWr);
        seen();
        return true;
    }
    int e = errno;
    setIn(fd, false, false);
    if (e == EBADF) {
        // Looked at again after the recovery.
        touch(fd);
        errno = EBADF;
        return false;
    }
    // A regular file or a device without poll: select reports it ready at
    // once, so the passes that want it wait with select.
    if (e == EPERM)
        ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "fd(%d) has no epoll: select waits for it", (int)fd);
    else
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "epoll_ctl fd(%d) events(0x%x) Fail. err(%d,%s): select waits for it",
             (int)fd, events, e, strerror(e));
    FD_SET(fd, &mSelectOnly);
    mSelectOnlyNum++;
    seen();
    return true;
}

bool SelectEpoll::sync(const fd_set* rd, const fd_set* wr)
{
    if (!mAnyStale && memcmp(rd, &mSeenRd, sizeof(fd_set)) == 0 && memcmp(wr, &mSeenWr, sizeof(fd_set)) == 0)
        return true;
    const xui64* r = words(rd);
    const xui64* w = words(wr);
    const xui64* sr = words(&mSeenRd);
    const xui64* sw = words(&mSeenWr);
    const xui64* st = words(&mStale);
    for (int i = 0; i < kWords; i++) {
        xui64 d = (r[i] ^ sr[i]) | (w[i] ^ sw[i]) | st[i];
        while (d != 0) {
            int   b = __builtin_ctzll(d);
            xui64 bit = 1ull << b;
            d &= d - 1;
            if (!apply(i * 64 + b, (r[i] & bit) != 0, (w[i] & bit) != 0))
                return false;
        }
    }
    mAnyStale = false;
    return true;
}

bool SelectEpoll::wantsSelectOnly(const fd_set* rd, const fd_set* wr) const
{
    if (mSelectOnlyNum == 0)
        return false;
    const xui64* r = words(rd);
    const xui64* w = words(wr);
    const xui64* so = words(&mSelectOnly);
    for (int i = 0; i < kWords; i++)
        if (((r[i] | w[i]) & so[i]) != 0)
            return true;
    return false;
}

int SelectEpoll::wait(int nfds, fd_set* rd, fd_set* wr, timeval* timeout, const timeval& now)
{
    if (!ownInstance())
        return -1;
    if (!sync(rd, wr))
        return -1;
    if (wantsSelectOnly(rd, wr)) {
        mSelectNum++;
        return select(nfds, rd, wr, nullptr, timeout);
    }
    // The probe: the clock going back restarts its period.
    if (!tvLess(now, mNextProbe) || mNextProbe.tv_sec - now.tv_sec > kProbeSecs) {
        mNextProbe = now;
        mNextProbe.tv_sec += kProbeSecs;
        fd_set  pr = *rd;
        fd_set  pw = *wr;
        timeval zero{0, 0};
        mSelectNum++;
        if (select(nfds, &pr, &pw, nullptr, &zero) < 0 && errno != EINTR)
            return -1;
    }

    int room = mInNum > 0 ? (int)mInNum : 1;
    int n;
    mWaitNum++;
    if (!mNoPwait2) {
        timespec ts{0, 0};
        if (timeout != nullptr) {
            ts.tv_sec = timeout->tv_sec;
            ts.tv_nsec = timeout->tv_usec * 1000;
        }
        n = epoll_pwait2(mFd, mEv, room, timeout != nullptr ? &ts : nullptr, nullptr);
        if (n < 0 && errno == ENOSYS)
            mNoPwait2 = true;
    }
    if (mNoPwait2) {
        // Milliseconds rounded up: a timer is never woken for too early.
        int ms = -1;
        if (timeout != nullptr) {
            xi64 t = (xi64)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
            ms = t > 0x7FFFFFFF ? 0x7FFFFFFF : (int)t;
        }
        n = epoll_wait(mFd, mEv, room, ms);
    }
    if (n < 0) {
        if (errno != EINTR)
            mLost = true;
        return -1;
    }

    FD_ZERO(rd);
    FD_ZERO(wr);
    int c = 0;
    for (int k = 0; k < n; k++) {
        xi32  fd = mEv[k].data.fd;
        xui32 ev = mEv[k].events;
        if (!fdInSelectRange(fd))
            continue;
        bool r = (ev & kRdReady) != 0 && FD_ISSET(fd, &mInRd);
        bool w = (ev & kWrReady) != 0 && FD_ISSET(fd, &mInWr);
        if (!r && !w) {
            // A hang-up on a descriptor wanted for writing only: select
            // would not report it, and level-triggered it would come back
            // every wait. Out until its wanted events change.
            if (FD_ISSET(fd, &mInRd) || FD_ISSET(fd, &mInWr)) {
                ctl(EPOLL_CTL_DEL, fd, 0);
                setIn(fd, false, false);
            }
            continue;
        }
        if (r) {
            FD_SET(fd, rd);
            c++;
        }
        if (w) {
            FD_SET(fd, wr);
            c++;
        }
    }
    return c;
}

// ---------------------------------------------------------------------------
// The world's side: a process has a few worlds, found by a short walk.

namespace {

struct Beside {
    const BkWorld* world;
    SelectEpoll*   ep;     // null: select
};
constexpr int kBesideMax = 64;
Beside        sBeside[kBesideMax];
int           sBesideNum = 0;

Beside* sFind(const BkWorld* w)
{
    for (int i = 0; i < sBesideNum; i++)
        if (sBeside[i].world == w)
            return &sBeside[i];
    return nullptr;
}

} // namespace

void bkw::makeSelectEpoll(BkWorld* w)
{
    if (sFind(w) != nullptr)
        return;
    if (sBesideNum == kBesideMax) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "%d worlds wait on epoll already: this one waits with select",
             kBesideMax);
        return;
    }
    sBeside[sBesideNum++] = Beside{w, SelectEpoll::make()};
}

SelectEpoll* bkw::selectEpollOf(const BkWorld* w)
{
    Beside* b = sFind(w);
    return b != nullptr ? b->ep : nullptr;
}

bool bkw::selectEpollOff(const BkWorld* w)
{
    Beside* b = sFind(w);
    return b != nullptr && b->ep == nullptr;
}

void bkw::dropSelectEpoll(const BkWorld* w)
{
    Beside* b = sFind(w);
    if (b == nullptr)
        return;
    delete b->ep;
    *b = sBeside[--sBesideNum];
}

int bkw::selectWait(BkWorld* w, int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout)
{
    Beside* b = sFind(w);
    if (b == nullptr) {
        makeSelectEpoll(w);
        b = sFind(w);
    }
    if (b == nullptr || b->ep == nullptr)
        return select(nfds, rd, wr, ex, timeout);
    int n = b->ep->wait(nfds, rd, wr, timeout, w->eventTime);
    if (n < 0 && b->ep->lost()) {
        int e = errno;
        ULOG(LOG_MAJ, MOD_APP, "BkWorld", "ERROR: epoll wait Fail. err(%d,%s): the world waits with select", e,
             strerror(e));
        delete b->ep;
        b->ep = nullptr;
        // The sets still hold the request.
        return select(nfds, rd, wr, ex, timeout);
    }
    return n;
}

void bkw::selectFdCame(const BkWorld* w, xi32 fd)
{
    if (SelectEpoll* ep = selectEpollOf(w))
        ep->touch(fd);
}

void bkw::selectFdLeft(const BkWorld* w, xi32 fd)
{
    if (SelectEpoll* ep = selectEpollOf(w))
        ep->forget(fd);
}
