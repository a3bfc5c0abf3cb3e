// A store whose construction fails at one allocation: it is built once,
// never again, and every public function answers with a code. Each failure
// point runs in a child process of its own, since the store is built only
// once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "UAllocFailHooks.h"

namespace {

// Exit codes of a child.
constexpr int kFired    = 0;
constexpr int kBad      = 1;
constexpr int kNotFired = 3;

#define CHILD_CHECK(cond)                                                                \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond);     \
            _exit(kBad);                                                                 \
        }                                                                                \
    } while (0)

bool isCode(SipRtn r) { return (xui32)r <= sipRtn_AuthErr; }

// Every public function of the store, with the log on so that its lines are
// formatted too.
void exerciseStore()
{
    SipMsgId ids[12] = {};   // one growth
    for (SipMsgId& id : ids) {
        SipRtn r = sipMsgCreate(&id);
        CHILD_CHECK(isCode(r));
        if (r != sipRtn_OK)
            id = 0;
    }
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    for (SipMsgId id : ids) {
        if (id == 0 || f == nullptr)
            continue;
        SipMsg* m = nullptr;
        CHILD_CHECK(f->mFindMsg(id, &m) == sipRtn_OK && m->mId == id);
        m->mDebug();
    }
    for (SipMsgId id : ids) {
        CHILD_CHECK(isCode(sipMsgDelete(id)));
        CHILD_CHECK(isCode(sipMsgDelete(id)));
    }
    CHILD_CHECK(isCode(sipMsgGrow(3)));
    xui32 hold = 0, cap = 0;
    CHILD_CHECK(isCode(sipMsgGetHoldNum(&hold, &cap)));
    xc8 name[] = "P-Fail-Test";
    CHILD_CHECK(isCode(sipMsgRegHeader(name)));
    SipMsgHeaderOpt opt = {uFalse, uTrue, uTrue, uFalse};
    xc8 name2[] = "P-Fail-Test-2";
    CHILD_CHECK(isCode(sipMsgRegHeader(name2, &opt)));
    if (f != nullptr) {
        SipMsgHeaderKey* k = nullptr;
        xc8 via[] = "Via";
        CHILD_CHECK(isCode(sipMsgUtilHeaderToKey(f->mGetHeaderTable(), via, &k)));
        CHILD_CHECK(isCode(f->mFindFoldedKey("VIA", 3, &k)));
        SipMsg* m = nullptr;
        CHILD_CHECK(isCode(f->mFindMsg(1, &m)));
        CHILD_CHECK(isCode(f->mAdjustMem()));
    }
}

void quietLog()
{
    snprintf(g_destFile, sizeof(g_destFile), "%s", "/dev/null");
    g_logLev = LOG_FILE | LOG_INFO | LOG_MIN | LOG_MAJ | LOG_CRIT;
    g_procMask = MOD_APP | MOD_LIBPS | MOD_LIBPSM;
}

// Runs body in a child; its exit code, or -signal when it died.
template <class Fn>
int inChild(Fn body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        quietLog();
        body();
        _exit(kBad);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return kBad;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

TEST(SipMsgStoreFail, EveryAllocationThatFailsLeavesAStoreThatAnswers)
{
    // One by one through the first steps, then in strides through the
    // message slots, the registry and the header tables.
    int n = 0;
    int children = 0;
    while (true) {
        int rc = inChild([n] {
            uTestFailNothrowNewAfter(n);
            SipMsgFactory* f = SipMsgFactory::sGetInstance();
            bool firedInBuild = !uTestNothrowNewArmed();
            if (n == 0) {
                // No object at all: nothing kept, the next call builds.
                CHILD_CHECK(f == nullptr && SipMsgFactory::sFactory == nullptr);
            } else {
                CHILD_CHECK(f != nullptr && SipMsgFactory::sFactory == f);
                if (firedInBuild) {
                    // Built once: a second call makes nothing.
                    long before = uTestNothrowNews();
                    CHILD_CHECK(SipMsgFactory::sGetInstance() == f);
                    CHILD_CHECK(uTestNothrowNews() == before);
                } else {
                    CHILD_CHECK(f->mIsValid);
                }
            }
            exerciseStore();
            _exit(uTestDisarmNothrowNew() ? kNotFired : kFired);
        });
        children++;
        ASSERT_NE(rc, kBad) << "failing allocation " << n;
        ASSERT_GE(rc, 0) << "failing allocation " << n << " ended the store with signal " << -rc;
        if (rc == kNotFired)
            break;
        n += n < 40 ? 1 : 53;
        ASSERT_LT(n, 20000) << "the store never stops allocating";
    }
    EXPECT_GT(children, 60);
}

TEST(SipMsgStoreFail, AStoreWithoutMessageTableAnswersWithCodes)
{
    int rc = inChild([] {
        // The factory first, the message table's own object second.
        uTestFailNothrowNewAfter(1);
        SipMsgFactory* f = SipMsgFactory::sGetInstance();
        CHILD_CHECK(f != nullptr && !f->mIsValid && f->mMsgUId == nullptr && f->mHeaderTable == nullptr);
        CHILD_CHECK(SipMsgFactory::sGetInstance() == f);
        SipMsgId id = 0;
        CHILD_CHECK(sipMsgCreate(&id) == sipRtn_InvalParam);
        CHILD_CHECK(sipMsgDelete(1) == sipRtn_InvalParam);
        CHILD_CHECK(sipMsgGrow(5) == sipRtn_NotInit);
        xui32 hold = 0;
        CHILD_CHECK(sipMsgGetHoldNum(&hold, nullptr) == sipRtn_NotInit);
        SipMsg* m = nullptr;
        CHILD_CHECK(f->mFindMsg(1, &m) == sipRtn_InvalParam);
        xc8 name[] = "P-X";
        CHILD_CHECK(sipMsgRegHeader(name) == sipRtn_InvalParam);
        CHILD_CHECK(f->mGetHeaderTable() == nullptr);
        SipMsgHeaderKey* k = nullptr;
        CHILD_CHECK(f->mFindFoldedKey("via", 3, &k) == sipRtn_InvalParam);
        _exit(kFired);
    });
    EXPECT_EQ(rc, kFired);
}

} // namespace
