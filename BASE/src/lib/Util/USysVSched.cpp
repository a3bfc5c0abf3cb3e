// Scheduling policy, static priority and nice value of a process.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"

namespace {
const char* const kSrc = "USched";
}

// Accepts only priority 0 or -20 and maps it to a static priority that suits the chosen policy.
// All checks and queries come before the first change, so a refusal up to there leaves the process
// as it was.
Boolean uSetSchedPri(pid_t pid, uSchedAlgorithmType type, xi32 priority)
{
    if (pid == 0)
        pid = getpid();
    if (pid < 1)
        return uFalse;

    if (priority != 0 && priority != -20) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSetSchedPri] Not Supported Priority(%d)", priority);
        return uFalse;
    }

    // Needed for type 0, which keeps the running policy, and for restoring it if nice fails.
    int currPolicy = sched_getscheduler(pid);
    if (currPolicy == -1) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSetSchedPri] currPolicy is -1");
        return uFalse;
    }

    int newPolicy;
    switch (static_cast<xui32>(type)) {
    case 0:                  newPolicy = currPolicy;  break;
    case USCHED_SCHED_FIFO:  newPolicy = SCHED_FIFO;  break;
    case USCHED_SHCED_RR:    newPolicy = SCHED_RR;    break;
    case USCHED_SCHED_BATCH: newPolicy = SCHED_BATCH; break;
    case USCHED_SCHED_OTHER: newPolicy = SCHED_OTHER; break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSetSchedPri] type is invalid(%u)", static_cast<unsigned>(type));
        return uFalse;
    }

    // The valid range depends on the policy, so it is asked for the new one.
    int maxPri = sched_get_priority_max(newPolicy);
    if (maxPri == -1) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSetSchedPri] %s() Fail", "sched_get_priority_max");
        return uFalse;
    }
    int minPri = sched_get_priority_min(newPolicy);
    if (minPri == -1) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSetSchedPri] %s() Fail", "sched_get_priority_min");
        return uFalse;
    }

    // Saved before the change, because the rollback needs the old priority together with the old
    // policy.
    sched_param oldParam;
    if (sched_getparam(pid, &oldParam) == -1) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSetSchedPri] sched_getparam() Fail");
        return uFalse;
    }

    sched_param newParam{};
    int         niceInc = priority;
    // -20 selects one below the maximum and 0 the minimum; with the Linux range 1 to 99 that is 98
    // and 1. The other policies accept only static priority 0, and sched_setscheduler would reject
    // anything else.
    if (newPolicy == SCHED_FIFO || newPolicy == SCHED_RR)
        newParam.sched_priority = (priority == -20) ? maxPri - 1 : minPri;
    else
        newParam.sched_priority = 0;

    ULOG(LOG_DEB0, MOD_APP, kSrc, "uSetSchedPri] PID:%d High Priority:%d, Priority:%d",
         static_cast<int>(pid), maxPri, newParam.sched_priority);
    if (sched_setscheduler(pid, newPolicy, &newParam) == -1) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSetSchedPri] sched_setscheduler(%d) Fail(%s)",
             newParam.sched_priority, strerror(errno));
        return uFalse;
    }

    // -1 is also a valid new nice value: only errno tells a failure.
    errno = 0;
    // nice adds its argument to the current value, so 0 changes nothing and -20 moves towards the
    // most favoured end.
    int newNice = nice(niceInc);
    if (newNice == -1 && errno != 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "uSetSchedPri] nice(%d) Fail(%s)", niceInc, strerror(errno));
        // The policy has already changed here, so it is put back before reporting the failure.
        sched_setscheduler(pid, currPolicy, &oldParam);
        return uFalse;
    }

    ULOG(LOG_DEB0, MOD_APP, kSrc, "uSetShedPri] Old Policy(%d:%d) New Policy(%d:%d), Nice:%d",
         currPolicy, oldParam.sched_priority, newPolicy, newParam.sched_priority, newNice);
    return uTrue;
}
