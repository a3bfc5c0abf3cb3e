// The overload lock, segment and checks: across forked processes on one
// segment, with the wall clock through its seam.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CscfCom/CcOvlc.h"
#include "BASE/Util/ULogTally.h"
#include "CscfSegTestUtil.h"

using namespace cctest;

namespace {

time_t gNow = 1000;
int    fixedClock(struct timeval* tv)
{
    tv->tv_sec = gNow;
    tv->tv_usec = 0;
    return 0;
}

// Store, HA view (cluster 1 of "LCDH", block 20, here) and an overload key
// of the test's own: segment key base + 3.
struct OvldNode {
    explicit OvldNode(key_t base, std::map<std::string, std::string> vars = {})
        : segKey(base + 3),
          store(base + 1, base + 2, "shmkey name=CSCF_OVLD key=" + hexKey((unsigned)(base + 3)) + "\n"),
          ha(base + 2, Node::merged(vars))
    {
    }
    ~OvldNode() { removeSeg(segKey); }
    bool   ok() const { return store.ok() && ha.ok(); }
    key_t  segKey;
    Store  store;
    HaView ha;
};

void dropOvldShm()
{
    T_ovldShm* s = g_ovldShm;
    if (s != nullptr) {
        delete s->mOVLD_BCM;
        delete s->mOVLD_LOCK;
        delete s;
    }
    g_ovldShm = nullptr;
    g_BCMOVLD = nullptr;
    g_OVLDLOCK = nullptr;
}

enum Rows { kNone = 0, kBcm = 1, kLock = 2, kBoth = 3 };

// The creator's path: attach with the mark set, lay the tables out, make
// the rows asked for, complete.
bool createSeg(int rows)
{
    if (!ccAttachOvldShm(nullptr, uTrue))
        return false;
    g_ovldShm->mSetInitSts();
    ccOpenOvldShm();
    T_ovldShm* s = g_ovldShm;
    xui32      vc = s->mClustIds[0];
    if (rows & kBcm) {
        T_OVLD_BCM b{};
        if (s->mOVLD_BCM->mSet(vc, CC_OVLD_UID, &b) == nullptr)
            return false;
    }
    if (rows & kLock) {
        T_OVLD_LOCK l;
        T_OVLD_LOCK* row = s->mOVLD_LOCK->mSet(vc, CC_OVLD_UID, &l);
        l.Destroy();
        if (row == nullptr)
            return false;
        row->InitLock();
    }
    g_ovldShm->mSetInitComplete();
    return true;
}

// A forked helper: runs body on commands from the test, one byte each,
// and answers each with its result byte.
class Child {
public:
    using Body = std::function<char(char)>;
    bool start(const Body& body)
    {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return false;
        mPid = fork();
        if (mPid == 0) {
            // Only its own pipe ends: an inherited write end of another
            // helper's pipe would keep that helper from seeing the end.
            for (int fd = 3; fd < 1024; fd++)
                if (fd != down[0] && fd != up[1])
                    close(fd);
            char c;
            while (read(down[0], &c, 1) == 1) {
                char r = body(c);
                (void)!write(up[1], &r, 1);
            }
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        mTo = down[1];
        mFrom = up[0];
        return mPid > 0;
    }
    void put(char c) { (void)!write(mTo, &c, 1); }
    // 0 when nothing came within ms.
    char get(int ms = 30000)
    {
        char   c = 0;
        pollfd p{mFrom, POLLIN, 0};
        if (poll(&p, 1, ms) != 1 || read(mFrom, &c, 1) != 1)
            return 0;
        return c;
    }
    char ask(char c)
    {
        put(c);
        return get();
    }
    int wait()
    {
        if (mPid <= 0)
            return -1;
        close(mTo);
        int st = 0;
        waitpid(mPid, &st, 0);
        close(mFrom);
        mPid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : (WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1);
    }
    ~Child()
    {
        if (mPid > 0)
            wait();
    }

private:
    pid_t mPid = -1;
    int   mTo = -1, mFrom = -1;
};

// A process that takes the lock and is killed holding it.
void dieHolding(T_MtxLock* l)
{
    pid_t p = fork();
    if (p == 0) {
        l->mLock();
        raise(SIGKILL);
        _exit(1);
    }
    int st = 0;
    waitpid(p, &st, 0);
}

// mTryLock of another process: its result.
int tryLockElsewhere(T_MtxLock* l)
{
    pid_t p = fork();
    if (p == 0) {
        int rc = l->mTryLock();
        if (rc == 0)
            l->mUnlock();
        _exit(rc == 0 ? 0 : (rc == EBUSY ? 1 : 2));
    }
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? (WEXITSTATUS(st) == 0 ? 0 : WEXITSTATUS(st) == 1 ? EBUSY : -1) : -1;
}

class Ovld : public ::testing::Test {
protected:
    void SetUp() override
    {
        gNow = 1000;
        ccGetSysTimeFn = fixedClock;
        cps_ovld_flag = 0;
        regi_ovld_flag = 0;
    }
    void TearDown() override
    {
        dropOvldShm();
        ccGetSysTimeFn = mClock;
        T_MtxLock::sMutexInit = genShmMutexInit;
        g_logTimeFn = nullptr;
    }
    // A segment of this process with both rows; caps as given.
    void made(key_t base, xui32 cap = 0)
    {
        node = std::make_unique<OvldNode>(base);
        ASSERT_TRUE(node->ok());
        ASSERT_TRUE(createSeg(kNone));
        ASSERT_TRUE(ccOvldRows());
        g_BCMOVLD->mCPS = cap;
    }
    CcSysTimeFn               mClock = ccGetSysTimeFn;
    Sleeps                    sleeps;
    Log                       log;
    std::unique_ptr<OvldNode> node;
};

int failInitBusy(pthread_mutex_t*)
{
    return EBUSY;
}

} // namespace

// --- The lock -----------------------------------------------------------------

TEST_F(Ovld, LockSerialisesProcesses)
{
    made(0x7A10);
    T_MtxLock* l = &g_OVLDLOCK->lock;
    Child      holder, waiter;
    ASSERT_TRUE(holder.start([l](char c) { return (char)('0' + (c == 'l' ? l->mLock() : l->mUnlock())); }));
    ASSERT_TRUE(waiter.start([l](char) { return (char)('0' + l->mLock()); }));
    ASSERT_EQ(holder.ask('l'), '0');
    EXPECT_EQ(l->mTryLock(), EBUSY);
    waiter.put('l');
    EXPECT_EQ(waiter.get(200), 0) << "took a held lock";
    ASSERT_EQ(holder.ask('u'), '0');
    EXPECT_EQ(waiter.get(), '0');
    EXPECT_EQ(tryLockElsewhere(l), EBUSY); // the waiter holds it now
}

TEST_F(Ovld, ReinitialisationRefusedIsLoggedOnce)
{
    T_MtxLock l;
    log.clear();
    T_MtxLock::sMutexInit = failInitBusy;
    EXPECT_EQ(l.mInit(), EBUSY);
    EXPECT_EQ(log.count("An attempt was  detected to re-initialize the  object"), 1);
    EXPECT_EQ(log.count("CcMutex"), 1);
    T_MtxLock::sMutexInit = genShmMutexInit;
    EXPECT_EQ(l.mTryLock(), 0);
    EXPECT_EQ(l.mUnlock(), 0);
    l.mDestroy();
}

// A call process killed inside a check must not stop the others.
TEST_F(Ovld, DeadHolderIsRecoveredByTheNextCheck)
{
    made(0x7A20);
    dieHolding(&g_OVLDLOCK->lock);
    log.clear();
    xui32 before = g_BCMOVLD->CallAttemptCount;
    EXPECT_EQ(ccCallGap_INVITE(), uTrue);
    EXPECT_EQ(log.count("The last owner of  this  mutex  died"), 1);
    EXPECT_EQ(g_BCMOVLD->CallAttemptCount, before + 1);
    EXPECT_EQ(tryLockElsewhere(&g_OVLDLOCK->lock), 0);

    // Silent when CRIT is off, recovered all the same.
    dieHolding(&g_OVLDLOCK->lock);
    unsigned lev = g_logLev;
    g_logLev &= ~LOG_CRIT;
    EXPECT_EQ(ccCallGap_INVITE(), uTrue);
    g_logLev = lev;
    EXPECT_EQ(log.count("The last owner of  this  mutex  died"), 1);
    EXPECT_EQ(g_BCMOVLD->CallAttemptCount, before + 2);
    EXPECT_EQ(tryLockElsewhere(&g_OVLDLOCK->lock), 0);
}

TEST_F(Ovld, UnrecoverableLockIsMadeAnew)
{
    made(0x7A30);
    T_MtxLock* l = &g_OVLDLOCK->lock;
    dieHolding(l);
    // Released without being made consistent.
    ASSERT_EQ(pthread_mutex_lock(&l->mId), EOWNERDEAD);
    ASSERT_EQ(pthread_mutex_unlock(&l->mId), 0);
    log.clear();
    EXPECT_EQ(l->mLock(), ENOTRECOVERABLE);
    std::string t = log.text();
    size_t      a = t.find("LOCK NOT RECOVERABLE");
    size_t      b = t.find("The last owner of  this  mutex  died");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    // Free, and still robust.
    EXPECT_EQ(tryLockElsewhere(l), 0);
    dieHolding(l);
    log.clear();
    EXPECT_EQ(l->mLock(), 0);
    EXPECT_EQ(log.count("The last owner of  this  mutex  died"), 1);
    EXPECT_EQ(l->mUnlock(), 0);
}

// --- The segment ------------------------------------------------------------------

TEST_F(Ovld, LayoutOfOneAndTwoClusters)
{
    made(0x7A40);
    T_ovldShm* s = g_ovldShm;
    ASSERT_EQ(s->countall, 2);
    EXPECT_EQ(s->tblShm[0].TbId, (20u << 16) + 0x3C01);
    EXPECT_EQ(s->tblShm[1].TbId, (20u << 16) + 0x3C02);
    EXPECT_EQ(s->tblShm[0].TbSize, 2352u);
    EXPECT_EQ(s->tblShm[1].TbSize, 672u);
    EXPECT_EQ(segSize(node->segKey), 3056u);
    EXPECT_EQ(T_OVLD_BCMShmUId::mGetRequiredSize(2, 5), 4440u);
    EXPECT_EQ(T_OVLD_LOCKShmUId::mGetRequiredSize(2, 2), 1080u);
    dropOvldShm();
    node.reset();

    // Two local clusters: two parts each, rows in the first.
    node = std::make_unique<OvldNode>(0x7A48, std::map<std::string, std::string>{
                                                  {"X_CLUST_L", "c1 c2"},
                                                  {"C_c1", "1 ACT 1 1"},
                                                                         {"C_c2", "2 ACT 1 2"},
                                                  {"X_SERVER_L", "s1 s2"},
                                                  {"S_s1", "1 1 1 20"},
                                                  {"S_s2", "2 1 1 20"},
                                              });
    ASSERT_TRUE(node->ok());
    ASSERT_TRUE(createSeg(kNone));
    ASSERT_EQ(g_ovldShm->mClustCnt, 2u);
    EXPECT_EQ(g_ovldShm->tblShm[0].TbSize, 4440u);
    EXPECT_EQ(g_ovldShm->tblShm[1].TbSize, 1080u);
    ASSERT_TRUE(ccOvldRows());
    T_OVLD_BCM* row = nullptr;
    EXPECT_TRUE(g_ovldShm->mOVLD_BCM->mFind(g_ovldShm->mClustIds[0], 1, &row));
    EXPECT_EQ(row, g_BCMOVLD);
    EXPECT_FALSE(g_ovldShm->mOVLD_BCM->mFind(g_ovldShm->mClustIds[1], 1, &row));
}

namespace {

// The creator in a child; after 'c' the segment is complete. 'h' takes the
// lock and keeps it, 'u' releases it.
bool startCreator(Child& c, int rows)
{
    return c.start([rows](char cmd) -> char {
        switch (cmd) {
        case 'c': return createSeg(rows) ? 'c' : 'f';
        case 'm': g_BCMOVLD = nullptr; return 'm';
        case 'h': {
            T_OVLD_LOCK* l = nullptr;
            g_ovldShm->mOVLD_LOCK->mFind(g_ovldShm->mClustIds[0], 1, &l);
            return l != nullptr && l->Lock() == 0 ? 'h' : 'f';
        }
        default: return '?';
        }
    });
}

std::vector<xc8> segBytes()
{
    T_ovldShm* s = g_ovldShm;
    return std::vector<xc8>(s->shmPtr, s->shmPtr + s->sizeall);
}

} // namespace

TEST_F(Ovld, StartUpUsesRowsTheCreatorMade)
{
    node = std::make_unique<OvldNode>(0x7A50);
    ASSERT_TRUE(node->ok());
    Child creator;
    ASSERT_TRUE(startCreator(creator, kBoth));
    ASSERT_EQ(creator.ask('c'), 'c');
    ASSERT_EQ(creator.ask('h'), 'h');

    // Attach the way the call model does, reading the bytes before the rows.
    ASSERT_TRUE(ccAttachOvldShm(nullptr, uFalse));
    ccOpenOvldShm();
    std::vector<xc8> before = segBytes();
    ASSERT_TRUE(ccOvldRows());
    EXPECT_EQ(segBytes(), before);
    T_OVLD_BCM*  b = nullptr;
    T_OVLD_LOCK* l = nullptr;
    ASSERT_TRUE(g_ovldShm->mOVLD_BCM->mFind(g_ovldShm->mClustIds[0], 1, &b));
    ASSERT_TRUE(g_ovldShm->mOVLD_LOCK->mFind(g_ovldShm->mClustIds[0], 1, &l));
    EXPECT_EQ(g_BCMOVLD, b);
    EXPECT_EQ(g_OVLDLOCK, l);
    EXPECT_EQ(g_OVLDLOCK->lock.mTryLock(), EBUSY) << "the held lock was initialised again";
    EXPECT_EQ(creator.wait(), 0);
}

TEST_F(Ovld, StartUpMakesTheMissingRow)
{
    node = std::make_unique<OvldNode>(0x7A58);
    ASSERT_TRUE(node->ok());
    {
        Child creator;
        ASSERT_TRUE(startCreator(creator, kBcm));
        ASSERT_EQ(creator.ask('c'), 'c');
        ASSERT_TRUE(ccInitOvldShm(nullptr, uFalse));
        EXPECT_EQ(g_OVLDLOCK->used, 1u);
        ASSERT_EQ(g_OVLDLOCK->Lock(), 0);
        EXPECT_EQ(tryLockElsewhere(&g_OVLDLOCK->lock), EBUSY);
        ASSERT_EQ(g_OVLDLOCK->Unlock(), 0);
        EXPECT_EQ(tryLockElsewhere(&g_OVLDLOCK->lock), 0);
        creator.wait();
        dropOvldShm();
    }
    removeSeg(node->segKey);
    {
        Child creator;
        ASSERT_TRUE(startCreator(creator, kLock));
        ASSERT_EQ(creator.ask('c'), 'c');
        ASSERT_TRUE(ccInitOvldShm(nullptr, uFalse));
        T_OVLD_BCM zero{};
        EXPECT_EQ(memcmp(g_BCMOVLD, &zero, sizeof(zero)), 0);
        creator.wait();
    }
}

// Call processes starting together race to make the rows; every one ends
// up on the same two rows.
TEST_F(Ovld, ProcessesStartingTogetherShareTheRows)
{
    node = std::make_unique<OvldNode>(0x7A60);
    ASSERT_TRUE(node->ok());
    Child creator;
    ASSERT_TRUE(startCreator(creator, kNone));
    ASSERT_EQ(creator.ask('c'), 'c');
    // Where uid 1 lies, found without making a row.
    ASSERT_TRUE(ccAttachOvldShm(nullptr, uFalse));
    ccOpenOvldShm();
    xui32                   vc = g_ovldShm->mClustIds[0];
    T_OVLD_BCMShmUId_2_Ele*  be = nullptr;
    T_OVLD_LOCKShmUId_2_Ele* le = nullptr;
    ASSERT_TRUE(g_ovldShm->mOVLD_BCM->sPart(vc, "t")->mFindEle(1, &be));
    ASSERT_TRUE(g_ovldShm->mOVLD_LOCK->sPart(vc, "t")->mFindEle(1, &le));
    xptrdiff_t wantB = (xc8*)&be->mBase - g_ovldShm->shmPtr;
    xptrdiff_t wantL = (xc8*)&le->mBase - g_ovldShm->shmPtr;
    std::vector<std::unique_ptr<Child>> procs;
    for (int i = 0; i < 8; i++) {
        procs.push_back(std::make_unique<Child>());
        ASSERT_TRUE(procs.back()->start([=](char) -> char {
            if (!ccInitOvldShm(nullptr, uFalse) || g_BCMOVLD == nullptr || g_OVLDLOCK == nullptr)
                return 'f';
            bool same = (xc8*)g_BCMOVLD - g_ovldShm->shmPtr == wantB && (xc8*)g_OVLDLOCK - g_ovldShm->shmPtr == wantL;
            return same ? 'y' : 'n';
        }));
    }
    for (auto& p : procs)
        p->put('s');
    for (auto& p : procs)
        EXPECT_EQ(p->get(), 'y');
    ASSERT_TRUE(ccOvldRows());
    EXPECT_EQ((xc8*)g_BCMOVLD - g_ovldShm->shmPtr, wantB);
    EXPECT_EQ(g_OVLDLOCK->used, 1u);
    EXPECT_EQ(g_ovldShm->mOVLD_BCM->mGetHoldEleNum(g_ovldShm->mClustIds[0]), 1u);
    EXPECT_EQ(g_ovldShm->mOVLD_LOCK->mGetHoldEleNum(g_ovldShm->mClustIds[0]), 1u);
}

// --- The checks -----------------------------------------------------------------

namespace {

struct Attempt {
    time_t  now;
    Boolean want;
};

// Runs the attempts through check; the first that differs is named.
void runAttempts(Boolean (*check)(), const std::vector<Attempt>& as)
{
    for (size_t i = 0; i < as.size(); i++) {
        gNow = as[i].now;
        EXPECT_EQ(check(), as[i].want) << "attempt " << i + 1;
    }
}

} // namespace

// Checks that pass are no event at the levels a live node runs with.
TEST_F(Ovld, PassingChecksWriteNothingAtTheLiveLevels)
{
    made(0x7A70, 3);
    ULogCapture live("ovld-live", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    gNow = 1000;
    EXPECT_EQ(ccCallGap_INVITE(), uTrue);
    EXPECT_EQ(ccCallGap_REGISTER(), uTrue);
    EXPECT_EQ(ccCpuGap_INVITE(), uTrue);
    g_BCMOVLD->mCPS = 0;
    EXPECT_EQ(ccCpuGap_INVITE(), uTrue);
    EXPECT_EQ(live.text(), "");
}

TEST_F(Ovld, RateCheckPassesTheCapPerSecond)
{
    made(0x7A70, 3);
    T_OVLD_BCM* b = g_BCMOVLD;
    log.clear();
    runAttempts(ccCallGap_INVITE, {{1000, uTrue}, {1000, uTrue}, {1000, uTrue}, {1000, uFalse}, {1000, uFalse}});
    EXPECT_EQ(b->secCallAttemptCount, 5u);
    EXPECT_EQ(b->secCallPassCount, 3u);
    EXPECT_EQ(b->CallAttemptCount, 5u);
    EXPECT_EQ(b->CallPassCount, 3u);
    EXPECT_EQ(b->mLastCallTime, 1000);
    EXPECT_EQ(log.count("<ccCallGap_INVITE> OVERLOAD CHECK cps(3), (if cps > 0 -> run) \n"), 5);
    EXPECT_TRUE(log.has("<ccCallGap_INVITE> OVERLOAD INVITE succ = 3, attc =  4 cps_ovld_flag = 1\n"));
    EXPECT_TRUE(log.has("<ccCallGap_INVITE> OVERLOAD CHECK (3) alarm (0) cps(3) attc(5) succ(3)\n"));
    // The refusal line comes before the closing line of the same attempt.
    std::string t = log.text();
    EXPECT_LT(t.find("succ = 3, attc =  4"), t.find("attc(4) succ(3)"));

    runAttempts(ccCallGap_INVITE, {{1001, uTrue}});
    EXPECT_EQ(b->secCallAttemptCount, 1u);
    EXPECT_EQ(b->secCallPassCount, 1u);
    EXPECT_EQ(b->CallAttemptCount, 6u);
    EXPECT_EQ(b->CallPassCount, 4u);
    EXPECT_EQ(b->peakCps, 5u);
    EXPECT_EQ(b->mLastCallTime, 1001);

    // A lower second does not lower the peak; a clock stepped back starts a
    // new second all the same.
    runAttempts(ccCallGap_INVITE, {{999, uTrue}, {999, uTrue}});
    EXPECT_EQ(b->peakCps, 5u);
    EXPECT_EQ(b->mLastCallTime, 999);
    EXPECT_EQ(b->secCallAttemptCount, 2u);
}

TEST_F(Ovld, RateCheckCapsAndUnsetSecond)
{
    made(0x7A78, 3);
    T_OVLD_BCM* b = g_BCMOVLD;
    // The first-choice cap wins.
    b->mmiCPS = 2;
    runAttempts(ccCallGap_INVITE, {{1000, uTrue}, {1000, uTrue}, {1000, uFalse}});

    // No cap: everything passes and is counted, the second is left alone.
    b->mmiCPS = 0;
    b->mCPS = 0;
    runAttempts(ccCallGap_INVITE, {{1005, uTrue}, {1005, uTrue}, {1006, uTrue}, {1006, uTrue}});
    EXPECT_EQ(b->mLastCallTime, 1000);
    EXPECT_EQ(b->secCallAttemptCount, 7u);
    EXPECT_EQ(b->secCallPassCount, 6u);
    EXPECT_EQ(b->CallAttemptCount, 7u);
    EXPECT_EQ(b->CallPassCount, 6u);

    // No second begun: a fresh one, and the peak starts again from 0.
    b->mCPS = 1;
    b->mLastCallTime = 0;
    b->peakCps = 9;
    runAttempts(ccCallGap_INVITE, {{2000, uTrue}, {2000, uFalse}});
    EXPECT_EQ(b->mLastCallTime, 2000);
    EXPECT_EQ(b->secCallAttemptCount, 2u);
    EXPECT_EQ(b->secCallPassCount, 1u);
    EXPECT_EQ(b->peakCps, 0u);
}

// The shared flag reports, at the attempt that finds the second's count at
// 1, whether this process refused something it had not reported yet.
TEST_F(Ovld, AlarmFlagFollowsTheRefusalsOfThisProcess)
{
    made(0x7A80, 2);
    T_OVLD_BCM* b = g_BCMOVLD;
    runAttempts(ccCallGap_INVITE, {{1000, uTrue}, {1000, uTrue}, {1000, uFalse}});
    EXPECT_EQ(b->mOverloadCall_Flag, uFalse);
    EXPECT_EQ(cps_ovld_flag, 1);
    runAttempts(ccCallGap_INVITE, {{1001, uTrue}});
    EXPECT_EQ(b->mOverloadCall_Flag, uFalse);
    runAttempts(ccCallGap_INVITE, {{1001, uTrue}});
    EXPECT_EQ(b->mOverloadCall_Flag, uTrue);
    EXPECT_EQ(cps_ovld_flag, 0);
    runAttempts(ccCallGap_INVITE, {{1002, uTrue}, {1002, uTrue}});
    EXPECT_EQ(b->mOverloadCall_Flag, uFalse);
}

TEST_F(Ovld, RegisterCheckOnItsOwnFields)
{
    made(0x7A88, 0);
    T_OVLD_BCM* b = g_BCMOVLD;
    b->mRPS = 3;
    b->mCPS = 1; // not the REGISTER cap
    log.clear();
    runAttempts(ccCallGap_REGISTER,
                {{1000, uTrue}, {1000, uTrue}, {1000, uTrue}, {1000, uFalse}, {1000, uFalse}, {1001, uTrue}});
    EXPECT_EQ(b->secRegisterAttemptCount, 1u);
    EXPECT_EQ(b->secRegisterPassCount, 1u);
    EXPECT_EQ(b->RegisterAttemptCount, 6u);
    EXPECT_EQ(b->RegisterPassCount, 4u);
    EXPECT_EQ(b->mLastRegTime, 1001);
    EXPECT_EQ(regi_ovld_flag, 1);
    EXPECT_EQ(b->peakCps, 0u);
    EXPECT_EQ(b->CallAttemptCount, 0u);
    EXPECT_EQ(b->mLastCallTime, 0);
    EXPECT_EQ(log.count("<ccCallGap_REGISTER> OVERLOAD CHECK rps(3), (if rps > 0 -> run)\n"), 6);
    // The two refusals come from one site: the first is written, the second
    // counted.
    EXPECT_TRUE(log.has("<ccCallGap_REGISTER> OVERLOAD REGISTER succ = 3, attc =  4 regi_ovld_flag = 1 \n"))
        << log.text();
    EXPECT_FALSE(log.has("attc =  5"));
    uLogTallyFlush();
    EXPECT_TRUE(log.has("and 1 more like this in")) << log.text();
    EXPECT_TRUE(log.has("<ccCallGap_REGISTER> OVERLOAD CHECK (3) alarm (0)\n"));
    // The next second's second attempt reports the refusal.
    runAttempts(ccCallGap_REGISTER, {{1001, uTrue}});
    EXPECT_EQ(b->mOverloadRegi_Flag, uTrue);
    EXPECT_EQ(b->mOverloadCall_Flag, uFalse);
}

TEST_F(Ovld, CpuGradeRefusesEveryNthAttempt)
{
    made(0x7A90, 100);
    T_OVLD_BCM* b = g_BCMOVLD;
    b->mMinGap = 3;
    b->mMajGap = 4;
    b->mCriGap = 2;
    struct Case {
        xui32              grade;
        std::vector<int>   refused; // attempts of the second
        const char*        text;
    };
    const Case cases[] = {
        {2, {4, 8}, "<ccCpuGap_INVITE> OVLD CPU MAJOR att(4) gap(4)\n"},
        {1, {3, 6}, "<ccCpuGap_INVITE> OVLD CPU MINOR att(3) gap(3)\n"},
        {3, {2, 4, 6, 8}, "<ccCpuGap_INVITE> OVLD CPU CRITICAL att(2) gap(2)\n"},
        {0, {}, nullptr},
        {7, {}, nullptr},
    };
    time_t sec = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grade);
        b->mCpuGRADE = c.grade;
        gNow = ++sec;
        log.clear();
        std::vector<int> refused;
        for (int a = 1; a <= 8; a++) {
            ASSERT_EQ(ccCallGap_INVITE(), uTrue);
            if (ccCpuGap_INVITE() == uFalse)
                refused.push_back(a);
        }
        EXPECT_EQ(refused, c.refused);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text)) << log.text();
        }
        // The grade's refusals come from one site: the first is written,
        // the others counted.
        EXPECT_EQ(log.count("OVLD CPU"), c.refused.empty() ? 0 : 1);
        uLogTallyFlush();
        if (c.refused.size() > 1) {
            EXPECT_TRUE(log.has("and " + std::to_string(c.refused.size() - 1) + " more like this in")) << log.text();
        }
        EXPECT_EQ(log.count("<ccCpuGap_INVITE> OVERLOAD CHECK cps(100), (if cps > 0 -> run)\n"), 8);
    }
}

TEST_F(Ovld, CpuCheckOffLeavesTheLockFree)
{
    made(0x7A98, 0);
    T_OVLD_BCM* b = g_BCMOVLD;
    b->mCpuGRADE = 2;
    b->mMajGap = 1;
    b->secCallAttemptCount = 4;
    log.clear();
    EXPECT_EQ(ccCpuGap_INVITE(), uTrue); // no cap
    EXPECT_EQ(log.count("<ccCpuGap_INVITE> OVLD CHECK OFF  = 0\n"), 1);
    EXPECT_EQ(tryLockElsewhere(&g_OVLDLOCK->lock), 0);
    b->mCPS = 10;
    b->mMajGap = 0;
    EXPECT_EQ(ccCpuGap_INVITE(), uTrue); // no gap
    EXPECT_EQ(tryLockElsewhere(&g_OVLDLOCK->lock), 0);
    b->mCpuGRADE = 0;
    b->mCPS = 0;
    EXPECT_EQ(ccCpuGap_INVITE(), uTrue); // neither grade nor cap
    EXPECT_EQ(log.count("OVLD CHECK OFF"), 2);
    EXPECT_EQ(log.count("OVLD CPU"), 0);
}

TEST_F(Ovld, OverloadRunsBothChecks)
{
    made(0x7AA0, 1);
    g_BCMOVLD->mCpuGRADE = 2;
    g_BCMOVLD->mMajGap = 5;
    log.clear();
    EXPECT_EQ(ccOverload(), uTrue);
    EXPECT_EQ(ccOverload(), uFalse); // refused by rate, the CPU check still runs
    EXPECT_EQ(log.count("<ccCpuGap_INVITE> OVERLOAD CHECK cps(1)"), 2);
    g_BCMOVLD->mCPS = 100;
    g_BCMOVLD->mMajGap = 3;
    EXPECT_EQ(ccOverload(), uFalse); // third attempt: refused by grade
    EXPECT_TRUE(log.has("OVLD CPU MAJOR att(3) gap(3)"));
}

// Every call process counts on the one row: nothing is lost between them.
TEST_F(Ovld, CountsAreExactAcrossProcesses)
{
    made(0x7AA8, 0);
    T_OVLD_BCM* b = g_BCMOVLD;
    auto        run = [&](int perProc) {
        std::vector<int> fds;
        std::vector<pid_t> pids;
        for (int i = 0; i < 4; i++) {
            int p[2];
            EXPECT_EQ(pipe(p), 0);
            pid_t pid = fork();
            if (pid == 0) {
                g_logLev = 0;
                int pass = 0;
                for (int n = 0; n < perProc; n++)
                    pass += ccCallGap_INVITE() == uTrue;
                (void)!write(p[1], &pass, sizeof(pass));
                _exit(0);
            }
            close(p[1]);
            fds.push_back(p[0]);
            pids.push_back(pid);
        }
        int total = 0;
        for (size_t i = 0; i < fds.size(); i++) {
            int pass = 0;
            EXPECT_EQ(read(fds[i], &pass, sizeof(pass)), (ssize_t)sizeof(pass));
            total += pass;
            close(fds[i]);
            waitpid(pids[i], nullptr, 0);
        }
        return total;
    };
    EXPECT_EQ(run(100000), 400000);
    EXPECT_EQ(b->CallAttemptCount, 400000u);
    EXPECT_EQ(b->CallPassCount, 400000u);

    b->mCPS = 1000;
    EXPECT_EQ(run(100000), 1000);
    EXPECT_EQ(b->CallAttemptCount, 800000u);
    EXPECT_EQ(b->CallPassCount, 401000u);
    EXPECT_EQ(b->secCallPassCount, 1000u);
}

namespace {

int gLogLines = 0, gLogBusy = 0;
void lockProbe(struct tm* tm, long* usec)
{
    memset(tm, 0, sizeof(*tm));
    tm->tm_mday = 1;
    *usec = 0;
    gLogLines++;
    if (g_OVLDLOCK == nullptr)
        return;
    if (g_OVLDLOCK->lock.mTryLock() == 0)
        g_OVLDLOCK->Unlock();
    else
        gLogBusy++;
}

} // namespace

// One slow log write must not stall every call process: no line of the
// checks is written while the overload lock is held.
TEST_F(Ovld, NoLineIsWrittenUnderTheLock)
{
    made(0x7AB0, 2);
    T_OVLD_BCM* b = g_BCMOVLD;
    b->mCpuGRADE = 2;
    b->mMajGap = 2;
    gLogLines = gLogBusy = 0;
    g_logTimeFn = lockProbe;
    for (int i = 0; i < 4; i++) {
        ccOverload();
        ccCallGap_REGISTER();
    }
    b->mCPS = 0;
    ccCpuGap_INVITE();
    g_logTimeFn = nullptr;
    EXPECT_GE(gLogLines, 20);
    EXPECT_EQ(gLogBusy, 0);
    EXPECT_TRUE(log.has("OVLD CPU MAJOR"));
    EXPECT_TRUE(log.has("OVERLOAD INVITE succ"));
    EXPECT_TRUE(log.has("OVLD CHECK OFF"));
}

TEST_F(Ovld, WithoutSegmentEveryCheckPasses)
{
    log.clear();
    // One site for the three: each call its own line.
    EXPECT_EQ(ccCallGap_INVITE(), uTrue);
    uLogSiteRestart();
    EXPECT_EQ(ccCallGap_REGISTER(), uTrue);
    uLogSiteRestart();
    EXPECT_EQ(ccCpuGap_INVITE(), uTrue);
    EXPECT_EQ(log.count("g_ovldShm is NULL"), 3);
    for (const char* fn : {"ccCallGap_INVITE", "ccCallGap_REGISTER", "ccCpuGap_INVITE"})
        EXPECT_EQ(log.count(std::string("<") + fn + "> g_ovldShm is NULL\n"), 1) << fn;
    EXPECT_EQ(log.count("\n"), 3);
}

// The caps are written by another process at any time; the next check sees
// the change.
TEST_F(Ovld, CapChangedElsewhereIsSeenAtTheNextCheck)
{
    made(0x7AB8, 0);
    Child keeper;
    ASSERT_TRUE(keeper.start([](char c) {
        g_BCMOVLD->mCPS = (xui32)(c - '0');
        return 'k';
    }));
    runAttempts(ccCallGap_INVITE, {{1000, uTrue}, {1000, uTrue}, {1000, uTrue}});
    ASSERT_EQ(keeper.ask('2'), 'k');
    runAttempts(ccCallGap_INVITE, {{1001, uTrue}, {1001, uTrue}, {1001, uFalse}});
}

TEST(OvldClock, MonotonicNanoseconds)
{
    xi64 a = Linux_gethrtime();
    xi64 b = Linux_gethrtime();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
    struct timeval tv {};
    EXPECT_EQ(ccGetSysTime(&tv), 0);
    EXPECT_GT(tv.tv_sec, 1700000000);
}
