// Helpers shared by the world's sources.
#pragma once

#include <cstdint>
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

// The wait ends by the time the log's next held count is due (seconds from
// uLogTallyTick, -1 when none is held), so an idle process tells it.
inline void capToLogDue(timeval* t, xi64 dueSecs)
{
    if (dueSecs >= 0 && (dueSecs < t->tv_sec || (dueSecs == t->tv_sec && t->tv_usec > 0)))
        *t = timeval{(time_t)dueSecs, 0};
}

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
