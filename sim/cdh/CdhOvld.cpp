// The overload segment of cdh-sim.
#include "CdhOvld.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CscfCom/CcOvlc.h"

namespace {

// Creates the shared overload segment with the requested rows, and runs text commands that show,
// set or lock them. cdhOvldMake has to succeed before cdhOvldCommand has rows to work on, and a
// command that needs a row looks it up anew through row(). g_ovldShm tells whether there is a
// segment. cdhOvldDrop is the common teardown, used also when cdhOvldMake fails after attaching.
enum { kBcm = 1, kLock = 2 };

// uid 1 of the first cluster as it is now; the call processes may have
// made it since start-up.
template <class X, class Tbl>
X* row(Tbl* t)
{
    X* r = nullptr;
    if (g_ovldShm == nullptr || t == nullptr || g_ovldShm->mClustCnt == 0)
        return nullptr;
    return t->mFind(g_ovldShm->mClustIds[0], CC_OVLD_UID, &r) ? r : nullptr;
}

T_OVLD_BCM* bcm()
{
    // The table is read from g_ovldShm before row() can test it, hence the null check here too.
    return row<T_OVLD_BCM>(g_ovldShm != nullptr ? g_ovldShm->mOVLD_BCM : nullptr);
}

T_OVLD_LOCK* lockRow()
{
    return row<T_OVLD_LOCK>(g_ovldShm != nullptr ? g_ovldShm->mOVLD_LOCK : nullptr);
}

// Ties a command's field name to a member pointer, so one loop serves every settable field; only
// xui32 members fit.
struct Field {
    const char* name;
    xui32 T_OVLD_BCM::*m;
};

// What the keeper of the limits writes.
const Field kSettable[] = {
    {"mmiCPS", &T_OVLD_BCM::mmiCPS}, {"mmiRPS", &T_OVLD_BCM::mmiRPS}, {"mCPS", &T_OVLD_BCM::mCPS},
    {"mRPS", &T_OVLD_BCM::mRPS},     {"mMinGap", &T_OVLD_BCM::mMinGap}, {"mMajGap", &T_OVLD_BCM::mMajGap},
    {"mCriGap", &T_OVLD_BCM::mCriGap}, {"mCpuGRADE", &T_OVLD_BCM::mCpuGRADE},
};

bool parseU32(const std::string& s, xui32* v)
{
    // Digits only, as strtoull would also take signs and leading blanks. Ten digits are enough for
    // 4294967295 and can't overflow 64 bits; the next check refuses 4294967296.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long n = strtoull(s.c_str(), nullptr, 10);
    if (n > 0xFFFFFFFFull)
        return false;
    *v = (xui32)n;
    return true;
}

// Builds one reply line, "ok" and then name=value pairs. The fields are read one after another
// without the lock, so they need not belong to the same moment.
std::string show(const T_OVLD_BCM* b)
{
    std::string out = "ok";
    auto        add = [&](const char* n, long long v) { out += std::string(" ") + n + "=" + std::to_string(v); };
    add("mmiLevel", b->mmiLevel);
    add("mmiCPS", b->mmiCPS);
    add("mmiRPS", b->mmiRPS);
    add("mCPS", b->mCPS);
    add("mRPS", b->mRPS);
    add("mCallGap", b->mCallGap);
    add("mLastCallTime", (long long)b->mLastCallTime);
    add("mLastRegTime", (long long)b->mLastRegTime);
    add("peakCps", b->peakCps);
    add("mMinGap", b->mMinGap);
    add("mMajGap", b->mMajGap);
    add("mCriGap", b->mCriGap);
    add("mCpuGRADE", b->mCpuGRADE);
    add("secCallAttemptCount", b->secCallAttemptCount);
    add("secCallPassCount", b->secCallPassCount);
    add("secRegisterAttemptCount", b->secRegisterAttemptCount);
    add("secRegisterPassCount", b->secRegisterPassCount);
    add("CallAttemptCount", b->CallAttemptCount);
    add("CallPassCount", b->CallPassCount);
    add("RegisterAttemptCount", b->RegisterAttemptCount);
    add("RegisterPassCount", b->RegisterPassCount);
    add("mOverloadCall_Flag", b->mOverloadCall_Flag);
    add("mOverloadRegi_Flag", b->mOverloadRegi_Flag);
    return out;
}

} // namespace

// An unknown word returns false and leaves *rows untouched; "both" gives 1 | 2 = 3.
bool cdhOvldRows(const std::string& word, int* rows)
{
    static const std::pair<const char*, int> kWords[] = {{"none", 0}, {"bcm", kBcm}, {"lock", kLock},
                                                         {"both", kBcm | kLock}};
    for (auto& w : kWords) {
        if (word == w.first) {
            *rows = w.second;
            return true;
        }
    }
    return false;
}

bool cdhOvldMake(BkWorld* world, int rows, std::string* why)
{
    if (ccAttachOvldShm(world, uTrue) != uTrue) {
        *why = "overload segment not created";
        return false;
    }
    T_ovldShm* s = g_ovldShm;
    // Attaching can also succeed on a segment that was already there, which is refused here.
    if (s->mHandler.mIsCreated != uTrue) {
        *why = "overload segment exists already";
        cdhOvldDrop();
        return false;
    }
    s->mSetInitSts();
    ccOpenOvldShm();
    // Without a cluster there is no id to key the rows with.
    if (s->mOVLD_BCM == nullptr || s->mOVLD_LOCK == nullptr || s->mClustCnt == 0) {
        *why = "overload tables not built";
        cdhOvldDrop();
        return false;
    }
    xui32 vc = s->mClustIds[0];
    if (rows & kBcm) {
        T_OVLD_BCM b{};
        if (s->mOVLD_BCM->mSet(vc, CC_OVLD_UID, &b) == nullptr) {
            *why = std::string("overload row: ") + errorData.string;
            cdhOvldDrop();
            return false;
        }
    }
    if (rows & kLock) {
        T_OVLD_LOCK  l;
        T_OVLD_LOCK* r = s->mOVLD_LOCK->mSet(vc, CC_OVLD_UID, &l);
        // The local lock is destroyed before the null test, so this happens whether or not mSet
        // succeeded.
        l.Destroy();
        if (r == nullptr) {
            *why = std::string("overload lock row: ") + errorData.string;
            cdhOvldDrop();
            return false;
        }
        // The lock is initialized in the table's row, at the address where it will be used, not in
        // the local copy.
        r->InitLock();
    }
    // Marked complete only once the requested rows are in place; no failing path gets here.
    s->mSetInitComplete();
    return true;
}

// w[1] is the operation, and the word counts include w[0]. Replies start with "ok" or "fail"; an
// unknown operation or a wrong number of words ends at the usage line.
std::string cdhOvldCommand(const std::vector<std::string>& w)
{
    if (g_ovldShm == nullptr)
        return "fail no overload segment";
    const std::string op = w.size() > 1 ? w[1] : "";
    if (op == "show" && w.size() == 2) {
        T_OVLD_BCM* b = bcm();
        return b != nullptr ? show(b) : "fail no overload row";
    }
    if (op == "set" && w.size() == 4) {
        for (const Field& f : kSettable) {
            if (w[2] != f.name)
                continue;
            xui32 v = 0;
            if (!parseU32(w[3], &v))
                return "fail bad value for " + w[2];
            T_OVLD_BCM* b = bcm();
            if (b == nullptr)
                return "fail no overload row";
            // Other processes may use the row meanwhile, so the value is stored in one piece. It
            // is written without the lock, and relaxed order promises nothing about when other
            // fields become visible.
            __atomic_store_n(&(b->*f.m), v, __ATOMIC_RELAXED);
            return "ok " + w[2] + "=" + std::to_string(v);
        }
        return "fail unknown field " + w[2];
    }
    if (op == "hold" && w.size() == 3) {
        xui32 ms = 0;
        // The limit is ten minutes; 600000 * 1000 microseconds still fits in 32 bits.
        if (!parseU32(w[2], &ms) || ms > 600000)
            return "fail bad time " + w[2];
        T_OVLD_LOCK* l = lockRow();
        if (l == nullptr)
            return "fail no overload lock";
        int rc = l->Lock();
        if (rc != 0)
            return std::string("fail lock ") + strerror(rc);
        // The caller is blocked for the whole time: "hold 250" replies "ok held 250" only after
        // the lock is released.
        usleep((useconds_t)ms * 1000);
        l->Unlock();
        return "ok held " + std::to_string(ms);
    }
    if (op == "die-holding" && w.size() == 2) {
        T_OVLD_LOCK* l = lockRow();
        if (l == nullptr)
            return "fail no overload lock";
        pid_t pid = fork();
        if (pid < 0)
            return std::string("fail fork ") + strerror(errno);
        if (pid == 0) {
            // SIGKILL can't be caught, so the child ends between Lock and Unlock and leaves the
            // shared lock with a dead owner. If Lock fails, _exit skips the exit handlers and
            // stdio flush inherited from the parent.
            if (l->Lock() == 0)
                raise(SIGKILL);
            _exit(1);
        }
        int st = 0;
        // Waiting reaps the child and ensures that the reply comes after its death. A child that
        // could not lock exits with 1 and is reported as a failure.
        waitpid(pid, &st, 0);
        return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL ? "ok died holding" : "fail holder did not die";
    }
    return "fail usage: ovld set FIELD VALUE | show | hold MS | die-holding";
}

void cdhOvldDrop()
{
    T_ovldShm* s = g_ovldShm;
    if (s == nullptr)
        return;
    // The globals are cleared before the deletes, and a second call returns at the null check. The
    // tables go before s, which holds the pointers to them.
    g_ovldShm = nullptr;
    g_BCMOVLD = nullptr;
    g_OVLDLOCK = nullptr;
    delete s->mOVLD_BCM;
    delete s->mOVLD_LOCK;
    delete s; // the creator's handler removes the segment
}
