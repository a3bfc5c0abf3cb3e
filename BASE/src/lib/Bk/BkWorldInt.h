// Helpers shared by the world's sources.
#pragma once

#include <cstdint>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/time.h>

#include <type_traits>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"

namespace bkw {

// While a pass of the loop dispatches, what the world's stream connections
// send is held, and the release writes it, one write per connection. The
// hold of an enclosing pass (null when none) is returned, and given back
// at the release.
BkWorld* holdStreamWrites(BkWorld* world);
void     releaseStreamWrites(BkWorld* world, BkWorld* outer);

constexpr xi32 kSelectMaxFd = 1023;       // fd_set holds 1024 descriptors
constexpr xui32 kFd2RdIdxNum = 2048;

inline timeval msToTv(xui32 ms)
{
    timeval t;
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    return t;
}

inline bool tvLess(const timeval& a, const timeval& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

inline bool fdInSelectRange(xi32 fd)
{
    return fd >= 0 && fd <= kSelectMaxFd;
}

// Pointers go into the log lines as 32-bit hex numbers.
inline unsigned int hx(const void* p)
{
    return (unsigned int)(uintptr_t)p;
}

// The world's clock, through the seam.
void clockNow(timeval* now);

// Stands for a wait without limit.
constexpr timeval kNoTimerWait = {1000000, 999999};

inline xi32 tvToMsec(const timeval& t)
{
    xi64 ms = (xi64)t.tv_sec * 1000;
    if (t.tv_usec > 0)
        ms += t.tv_usec / 1000;
    return (xi32)ms;
}

// Read end of the pipe on which HUP and INT wake the loop; -1 until the
// main world has installed its signal actions. It is no sensor.
xi32 wakeFd();
// Empties the wake pipe.
void drainWake();
// Makes a new wake pipe when either end was closed under us (one MAJ line);
// true when it did.
bool renewWakeIfLost();

// Runs argv[0] (looked up in PATH) without a shell, its standard input from
// inFd (or /dev/null when negative) and its output and errors to outFd (or
// /dev/null). The exit status, 127 when it could not be started, -1 when
// no process could be made. The child may trace this process.
int runProgram(const char* const argv[], int inFd, int outFd);

// The select world's wait on an epoll instance. The instance is kept in
// step with the pass's request sets: each wait hands the kernel only the
// descriptors whose wanted events changed, never the whole set, and the
// ready descriptors come back as select would have returned them.
class SelectEpoll {
public:
    // Null (after a CRIT line) when no instance can be had.
    static SelectEpoll* make();
    ~SelectEpoll();
    SelectEpoll(const SelectEpoll&) = delete;
    SelectEpoll& operator=(const SelectEpoll&) = delete;

    // select(nfds, rd, wr, null, timeout) on the request in rd and wr; now is
    // the world's event time. -1 with errno as select: EBADF when a
    // descriptor of the request is not open.
    int wait(int nfds, fd_set* rd, fd_set* wr, timeval* timeout, const timeval& now);
    // A sensor came on fd: the file behind the number may be another.
    void touch(xi32 fd);
    // A sensor left fd: out of the instance now, while the descriptor is
    // likely still open (a closed one the kernel has dropped already).
    void forget(xi32 fd);
    // After a recovery closed descriptors: every one is checked again.
    void recheckAll();
    // The instance itself failed; the world goes back to select.
    bool lost() const { return mLost; }

    // What the kernel was asked, for tests and benchmarks.
    xui64 mCtlNum = 0;      // epoll_ctl calls
    xui64 mWaitNum = 0;     // epoll waits
    xui64 mSelectNum = 0;   // select calls (probes and passes served by select)

private:
    SelectEpoll() = default;
    bool sync(const fd_set* rd, const fd_set* wr);
    bool apply(xi32 fd, bool wantRd, bool wantWr);
    int  ctl(int op, xi32 fd, xui32 events);
    void setIn(xi32 fd, bool r, bool w);
    bool wantsSelectOnly(const fd_set* rd, const fd_set* wr) const;
    bool ownInstance();

    int     mFd = -1;
    fd_set  mSeenRd, mSeenWr;   // the request at the last look
    fd_set  mInRd, mInWr;       // what the instance holds
    fd_set  mStale;             // a sensor came or went since the last look
    fd_set  mSelectOnly;        // epoll refuses them (regular files): select waits
    bool    mAnyStale = false;
    xui32   mSelectOnlyNum = 0;
    xui32   mInNum = 0;
    bool    mLost = false;
    bool    mNoPwait2 = false;
    xui32   mForkGen = 0;           // the process's forks when the instance was made
    timeval mNextProbe = {0, 0};
    epoll_event mEv[kSelectMaxFd + 1];
};

// Each select world's wait instance is kept beside it, made with the world
// (so it cannot take the number of a sensor's descriptor closed later).
void         makeSelectEpoll(BkWorld* w);
// Null when the world waits with select: none could be had (selectEpollOff)
// or the world has none yet.
SelectEpoll* selectEpollOf(const BkWorld* w);
bool         selectEpollOff(const BkWorld* w);
// The world is gone or cleaned up.
void         dropSelectEpoll(const BkWorld* w);
// The wait of the select pass.
int          selectWait(BkWorld* w, int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout);
// A sensor of a select world came to or left a descriptor.
void         selectFdCame(const BkWorld* w, xi32 fd);
void         selectFdLeft(const BkWorld* w, xi32 fd);

} // namespace bkw

void bkSensorPollRWArrayGrowNotifyFn(void* table, xi32 oldNum);
void bkSensorDevPollRWArrayGrowNotifyFn(void* table, xi32 oldNum);

// The entries that switch a read, write or status sensor on and off share
// their argument check; a status sensor's switch-on never refuses.
template <class S>
BkRtn bkSensorSwitch(S* s, const char* fn, bool on)
{
    if (s == nullptr || s->mWorld == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "%s : invalid input(%p)", fn, (void*)s);
        return bkRtn_BADARG;
    }
    if (!on) {
        s->mDisable();
        return bkRtn_SUCCESS;
    }
    Boolean ok = s->mEnable();
    if constexpr (!std::is_same_v<S, BkSensorStFd>) {
        if (ok != uTrue) {
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "%s : invalid fd(%d)", fn, (int)s->mFd);
            return bkRtn_BADVAL;
        }
    }
    (void)ok;
    return bkRtn_SUCCESS;
}

// The tail of the entries that make a sensor: it goes out, or failLine is
// logged and the entry refuses.
template <class S>
inline BkRtn bkSensorOut(S* made, S** out, const char* failLine)
{
    if (made == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "%s", failLine);
        return bkRtn_RLIMIT;
    }
    *out = made;
    return bkRtn_SUCCESS;
}

// bkWorldUnregister for every kind of sensor; sep is what the log line has
// between "input" and the pointers.
template <class S>
inline BkRtn bkSensorUnregister(BkWorld* world, S* sensor, const char* sep)
{
    if (world == nullptr || sensor == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "bkWorldUnregister : invalid input%s(%p,%p)", sep, (void*)world,
             (void*)sensor);
        return bkRtn_BADARG;
    }
    world->sUnregister(sensor);
    return bkRtn_SUCCESS;
}

// The getters of one field of a sensor; fn names the entry in the log, sep as
// above.
template <class S, class F>
inline BkRtn bkSensorGet(S* s, F S::*field, F* out, const char* fn, const char* sep)
{
    if (s == nullptr || out == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "%s : invalid input%s(%p,%p)", fn, sep, (void*)s, (void*)out);
        return bkRtn_BADARG;
    }
    *out = s->*field;
    return bkRtn_SUCCESS;
}
