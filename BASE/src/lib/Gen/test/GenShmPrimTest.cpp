/*
 * Runs the shared-memory primitives against exact offsets, counters and error texts, using real
 * System V segments and semaphore sets where more than one process matters. Failing calls report
 * through the process-wide errorData, so the tests empty or overwrite that text before a call and
 * read it back afterwards. The allocator, printing and segment-formatting tests work on plain heap
 * memory. The mutex and semaphore tests fork children, which end with _exit or a signal so that
 * the fixture and test cleanup run in the parent alone.
 */
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "BASE/Gen/GenShm.h"
#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/USysV.h"

namespace {

// Each test that creates a kernel object has its own key, because these objects outlive the
// process and a shared key would let one test see another's state. kKeySemMissing is never created
// here, so opening it must fail.
constexpr key_t kKeyCounter = 0x50400401;
constexpr key_t kKeyDeadHolder = 0x50400402;
constexpr key_t kKeySem = 0x50400403;
constexpr key_t kKeySemForced = 0x50400404;
constexpr key_t kKeySemMissing = 0x504004FF;

// Returns a copy, so a text already fetched does not change when a later call writes errorData
// again.
std::string err()
{
    return errorData.string;
}

// Ending the string at its first byte is enough to make it read as empty. It matters before the
// mPrint tests in particular, since those calls keep a text that is already there.
void clearErr()
{
    errorData.string[0] = '\0';
}

// Exactly sized heap buffer: the sanitizer sees any byte handed out beyond.
struct Buf {
    // Rounds up to whole 8-byte words so the header placed at the front is aligned: 57 gives 8
    // words, 1024 gives 128. The words are not zeroed, so fields read after mInit hold what mInit
    // stored.
    explicit Buf(size_t n) : mem(new uint64_t[(n + 7) / 8]) {}
    void*                       p() { return mem.get(); }
    GenShmMat*                  mat() { return reinterpret_cast<GenShmMat*>(mem.get()); }
    std::unique_ptr<uint64_t[]> mem;
};

// A real segment holding one GenMutex and a counter; removed on destruction.
struct SharedMutex {
    // The mutex sits at the start of the segment and the counter directly behind it. The caller
    // must check id before use, and call mInit on the mutex, since this constructor does neither.
    explicit SharedMutex(key_t key)
    {
        void* p = nullptr;
        id = uShmOpen(key, 4096, &p);
        mtx = static_cast<GenMutex*>(p);
        counter = reinterpret_cast<volatile long*>(static_cast<char*>(p) + sizeof(GenMutex));
    }
    // Detaches before removing the segment. The defaults of id and mtx let each step be skipped
    // when there is nothing to undo.
    ~SharedMutex()
    {
        if (mtx != nullptr)
            uShmClose(mtx);
        if (id >= 0)
            uShmDelete(id);
    }
    xi32           id = -1;
    GenMutex*      mtx = nullptr;
    // volatile forces a real load and store on each access but does not make an increment atomic;
    // exclusion comes from mtx alone.
    volatile long* counter = nullptr;
};

int semVal(xi32 id, int num)
{
    return semctl(id, num, GETVAL);
}

// Folds both ways of ending into one number: a normal exit gives its status, a signal gives 100
// plus its number, so SIGKILL (9) yields 109 and cannot be mistaken for the 0 or 1 the children
// exit with.
int waitExit(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

} // namespace

TEST(GenShmMat, InitLeavesTheBufferLessItsHeader)
{
    // The header takes 56 bytes and the rest is rounded up to a multiple of 8: 57 leaves 1,
    // counted as 8; 64 leaves 8; 4096 leaves 4040. A size of 56 leaves nothing and is refused.
    struct {
        xsize_t     size;
        bool        ok;
        xsize_t     tot;
        const char* text;
    } cases[] = {
        {57, true, 8, nullptr},
        {64, true, 8, nullptr},
        {4096, true, 4040, nullptr},
        {56, false, 0, "Invalid size(0/56/56) for mInit()\n"},
    };
    for (const auto& c : cases) {
        // At least 64 bytes are allocated, so the refused size of 56 still has room for the whole
        // header object.
        Buf b(c.size < 64 ? 64 : c.size);
        clearErr();
        ASSERT_EQ(b.mat()->mInit(b.p(), c.size), c.ok ? uTrue : uFalse) << c.size;
        if (!c.ok) {
            EXPECT_EQ(err(), c.text);
            continue;
        }
        GenShmMat* m = b.mat();
        EXPECT_EQ(m->mBuffAddr, b.p());
        EXPECT_EQ(m->mBuffSize, c.size);
        EXPECT_EQ(m->mOffset, 56);
        EXPECT_EQ(m->mTotSize, c.tot);
        EXPECT_EQ(m->mFreeSize, c.tot);
        EXPECT_EQ(m->mCurOffset, 56);
        EXPECT_EQ(m->mIsFirstNextPtr, uTrue);
    }
    clearErr();
    GenShmMat m{};
    EXPECT_EQ(m.mInit(nullptr, 128), uFalse);
    EXPECT_EQ(err(), "Invalid NULL buff for mInit()\n");
}

TEST(GenShmMat, FirstRequestIsThePartHeadAroundTheAllocator)
{
    Buf b(1024);
    GenShmMat* m = b.mat();
    char*      base = static_cast<char*>(b.p());
    ASSERT_EQ(m->mInit(base, 1024), uTrue);
    // The first request counts the 56-byte header as part of its size, so it returns the address
    // right behind the header and consumes only 168 - 56 = 112 bytes. The next block therefore
    // starts at offset 168.
    EXPECT_EQ(m->mNextPtr(base, 168), base + 56);
    EXPECT_EQ(m->mFreeSize, 1024u - 56 - 112);
    EXPECT_EQ(m->mIsFirstNextPtr, uFalse);
    // 13 is rounded up to 16, moving the offset from 168 to 184 and the free size from 856 to 840.
    EXPECT_EQ(m->mNextPtr(base, 13), base + 168);
    EXPECT_EQ(m->mCurOffset, 184);

    clearErr();
    // A refused request must leave offset and free size alone; the exact fit of 840 that follows
    // (184 + 840 = 1024) depends on it.
    EXPECT_EQ(m->mNextPtr(base, 1024), nullptr);
    EXPECT_EQ(err(), "Invalid size(1024/1024/840) for gSNextPtr()\n");
    EXPECT_EQ(m->mCurOffset, 184);
    EXPECT_EQ(m->mFreeSize, 840u);
    EXPECT_EQ(m->mNextPtr(base, 840), base + 184);
    EXPECT_EQ(m->mFreeSize, 0u);

    m->mClean(base);
    EXPECT_EQ(m->mCurOffset, 56);
    EXPECT_EQ(m->mFreeSize, 968u);
    EXPECT_EQ(m->mIsFirstNextPtr, uFalse); // kept across a clean
    // With the first-request flag still off, this request is not reduced by the header size, yet
    // it starts at offset 56 again because the clean moved the offset back.
    EXPECT_EQ(m->mNextPtr(base, 8), base + 56);

    struct {
        const char* text;
        void (*call)(GenShmMat*);
    } nulls[] = {
        {"Invalid NULL buff for mNextPtr()\n", [](GenShmMat* x) { x->mNextPtr(nullptr, 8); }},
        {"Invalid NULL for mClean()\n", [](GenShmMat* x) { x->mClean(nullptr); }},
    };
    for (const auto& n : nulls) {
        clearErr();
        n.call(m);
        EXPECT_EQ(err(), n.text);
    }

    // Rounds up to the next multiple of 8; zero and exact multiples stay as they are.
    struct {
        xsize_t in, out;
    } aligns[] = {{0, 0}, {1, 8}, {8, 8}, {13, 16}, {168, 168}};
    for (const auto& a : aligns)
        EXPECT_EQ(GenShmMat::mChkAlign(a.in), a.out) << a.in;
}

TEST(GenShmMat, NothingIsHandedOutBeyondAnOddSizedBuffer)
{
    // 57 bytes: 8 counted as free, but only one byte left in the buffer.
    Buf b(57);
    char* base = static_cast<char*>(b.p());
    ASSERT_EQ(b.mat()->mInit(base, 57), uTrue);
    clearErr();
    // As a first request, 64 needs 64 - 56 = 8 bytes, which the free count of 8 would allow; the
    // single byte really left refuses it. The flag stays on, so a later request is still treated
    // as the first.
    EXPECT_EQ(b.mat()->mNextPtr(base, 64), nullptr);
    EXPECT_EQ(err(), "Invalid size(64/8/1) for gSNextPtr()\n");
    EXPECT_EQ(b.mat()->mIsFirstNextPtr, uTrue);

    // 100 bytes: the head takes up to 96; the last 4 bytes are not enough.
    Buf c(100);
    base = static_cast<char*>(c.p());
    ASSERT_EQ(c.mat()->mInit(base, 100), uTrue);
    EXPECT_EQ(c.mat()->mTotSize, 48u);
    EXPECT_EQ(c.mat()->mNextPtr(base, 96), base + 56);
    // One byte is rounded up to 8. The free count still has 48 - 40 = 8, but only 100 - 96 = 4
    // bytes remain, so the real end of the buffer decides.
    EXPECT_EQ(c.mat()->mNextPtr(base, 1), nullptr);
    EXPECT_EQ(c.mat()->mCurOffset, 96);
}

// Both processes do a plain read, add and write under the lock. If the lock ever let both in, an
// update could be lost and the total would fall short of 2000000.
TEST(GenMutex, TwoProcessesCountExactly)
{
    SharedMutex sm(kKeyCounter);
    ASSERT_GE(sm.id, 0);
    ASSERT_EQ(sm.mtx->mInit(), uTrue);
    *sm.counter = 0;
    constexpr long kPerProc = 1000000;
    auto           work = [&] {
        for (long i = 0; i < kPerProc; ++i) {
            if (!sm.mtx->mLock())
                return false;
            *sm.counter = *sm.counter + 1;
            if (!sm.mtx->mUnlock())
                return false;
        }
        return true;
    };
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status, since a failed expectation there would not reach
    // the parent. _exit also skips the SharedMutex destructor, which would remove the segment
    // while the parent is using it.
    if (pid == 0)
        _exit(work() ? 0 : 1);
    // The parent does its share before waiting, so the two loops can overlap and compete for the
    // lock.
    EXPECT_TRUE(work());
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(*sm.counter, 2 * kPerProc);
    EXPECT_EQ(sm.mtx->mDestroy(), 0);
}

TEST(GenMutex, DeadHolderDoesNotBlockTheNode)
{
    SharedMutex sm(kKeyDeadHolder);
    ASSERT_GE(sm.id, 0);
    ASSERT_EQ(sm.mtx->mInit(), uTrue);

    // Leaves the mutex held by a process that no longer exists. An ASSERT inside returns from the
    // lambda only, not from the test.
    auto dieHolding = [&] {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The byte tells the parent that the lock attempt is over; without it the parent could
            // try the mutex before the child owns it. Sending 'x' on failure makes the parent's
            // check fail instead of leaving it blocked in read.
            char c = sm.mtx->mLock() ? 'l' : 'x';
            (void)!write(ready[1], &c, 1);
            pause();
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'l');
        // Starts as uTrue so that the uFalse expected below shows mTryLock writes the flag even
        // when it does not get the lock.
        Boolean rec = uTrue;
        EXPECT_EQ(sm.mtx->mTryLock(&rec), uFalse); // held by a live process
        EXPECT_EQ(rec, uFalse);
        kill(pid, SIGKILL);
        // Waiting for the child ensures it is really dead before the next lock attempt.
        waitExit(pid);
        close(ready[0]);
        close(ready[1]);
    };

    dieHolding();
    Boolean rec = uFalse;
    // The lock succeeds and rec reports that it was taken over from a dead holder. The second
    // round must report uFalse: the takeover repaired the mutex, so it is an ordinary lock again.
    EXPECT_EQ(sm.mtx->mLock(&rec), uTrue);
    EXPECT_EQ(rec, uTrue);
    EXPECT_EQ(sm.mtx->mUnlock(), uTrue);
    EXPECT_EQ(sm.mtx->mLock(&rec), uTrue);
    EXPECT_EQ(rec, uFalse);
    EXPECT_EQ(sm.mtx->mUnlock(), uTrue);

    // The same through the try path.
    dieHolding();
    EXPECT_EQ(sm.mtx->mTryLock(&rec), uTrue);
    EXPECT_EQ(rec, uTrue);
    EXPECT_EQ(sm.mtx->mUnlock(), uTrue);

    // Someone who takes a dead holder's lock and gives it back without
    // making it consistent leaves it unrecoverable: the lock says no.
    dieHolding();
    // Going to the pthread mutex directly bypasses the repair done by mLock. A robust mutex
    // unlocked in this state refuses later locks, but can still be destroyed.
    ASSERT_EQ(pthread_mutex_lock(&sm.mtx->mMutex), EOWNERDEAD);
    ASSERT_EQ(pthread_mutex_unlock(&sm.mtx->mMutex), 0);
    EXPECT_EQ(sm.mtx->mLock(&rec), uFalse);
    EXPECT_EQ(rec, uFalse);
    EXPECT_EQ(sm.mtx->mDestroy(), 0);
}

TEST(GenSem, ReservedKeysFailWithoutAText)
{
    GenSem s{};
    // A marker text shows that the refused keys neither write nor clear the error string. 0 is
    // IPC_PRIVATE, and -1 is what ftok returns on failure.
    snprintf(errorData.string, sizeof(errorData.string), "untouched");
    EXPECT_EQ(s.mOpen(0), -1);
    EXPECT_EQ(s.mOpen(-1), -1);
    EXPECT_EQ(err(), "untouched");
}

TEST(GenSem, JoinsAndLeavesASetWithoutRemovingIt)
{
    // A creator that has gone: its join is undone, the set stays.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(uSemCreate(kKeySem, 1) >= 0 ? 0 : 1);
    ASSERT_EQ(waitExit(pid), 0);
    // Without IPC_CREAT this only looks up the set, so success proves it outlived its creator.
    xi32 id = semget(kKeySem, 3, 0);
    ASSERT_GE(id, 0);
    // Semaphore 1 counts down from 1000, one for each joined process; 1000 means nobody is joined.
    // Semaphore 0 is the lock, 1 when free and 0 when held, and semaphore 2 is the create lock, 0
    // when free.
    ASSERT_EQ(semVal(id, 1), 1000);

    GenSem s{};
    EXPECT_EQ(s.mOpen(kKeySem), id);
    EXPECT_EQ(semVal(id, 1), 999);
    EXPECT_EQ(s.mLock(id), 0);
    EXPECT_EQ(semVal(id, 0), 0);
    EXPECT_EQ(s.mUnlock(id), 0);
    EXPECT_EQ(semVal(id, 0), 1);
    EXPECT_EQ(s.mClose(id), 0);
    EXPECT_EQ(semVal(id, 1), 1000);
    EXPECT_EQ(semVal(id, 2), 0);
    EXPECT_EQ(semget(kKeySem, 3, 0), id);
    EXPECT_EQ(uSemDelete(id), 0);

    // The set is gone by now, so the stored id is invalid. The braces evaluate the calls from top
    // to bottom, which is why the error string afterwards holds the text of the last one, mOpen.
    struct {
        const char* text;
        xi32        result;
    } fails[] = {
        {"<sem_op()> semop() error(Invalid argument)", s.mLock(id)},
        {"<GenSem::mClose()> semop() error(Invalid argument)", s.mClose(id)},
        {"<GenSem::mOpen()> semget() error(No such file or directory)", s.mOpen(kKeySemMissing)},
    };
    for (const auto& f : fails)
        EXPECT_EQ(f.result, -1) << f.text;
    EXPECT_EQ(err(), fails[2].text);
    clearErr();
    // mUnlock fails with the same text as mLock, as both report through sem_op().
    EXPECT_EQ(s.mUnlock(id), -1);
    EXPECT_EQ(err(), fails[0].text);
}

TEST(GenSem, ImpossibleCounterFailsTheCloseButFreesTheCreateLock)
{
    xi32 id = uSemCreate(kKeySemForced, 1);
    ASSERT_GE(id, 0);
    // 1001 is one more than an unused set can hold, so the close must detect it.
    ASSERT_EQ(semctl(id, 1, SETVAL, 1001), 0);
    GenSem s{};
    clearErr();
    EXPECT_EQ(s.mClose(id), -1);
    EXPECT_EQ(err(), "<GenSem::mClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM");
    // The create lock has to be released on the error path too, or the next process needing it
    // would wait.
    EXPECT_EQ(semVal(id, 2), 0);
    EXPECT_EQ(uSemDelete(id), 0);
}

TEST(GenShmPrint, EnumsAndRecords)
{
    struct {
        GenShmOp    op;
        const char* text;
    } ops[] = {{genShmOp_Set, "genShmOp_Set"},
               {genShmOp_Reset, "genShmOp_Reset"},
               {genShmOp_Update, "genShmOp_Update"},
               {genShmOp_Clean, "genShmOp_Clean"},
               {static_cast<GenShmOp>(9), "uknown(9)"},
               {static_cast<GenShmOp>(0), "uknown(0)"}};
    for (const auto& o : ops)
        EXPECT_STREQ(genShmOp2Str(o.op), o.text);

    struct {
        GenShmType  type;
        const char* text;
    } types[] = {{genShmType_UId, "genShmType_UId"},
                 {genShmType_Hash, "genShmType_Hash"},
                 {genShmType_Array, "genShmType_Array"},
                 {genShmType_Tree, "genShmType_Tree"},
                 {static_cast<GenShmType>(5), "uknown(5)"}};
    for (const auto& t : types)
        EXPECT_STREQ(genShmType2Str(t.type), t.text);

    GenShmChgInfo info{7, 2, genShmOp_Update, 5};
    EXPECT_STREQ(genShmChgInfo2Str(&info), "tblId(7) clustId(2) genShmOp_Update index(5)");
    EXPECT_STREQ(genShmChgInfo2Str(nullptr), "NULL");

    // The second member, 0 here, does not appear in the printed text.
    VClusterInfo vc{3, 0, 4096, 264};
    EXPECT_STREQ(genShmVClusterInfo2Str(&vc), "vclustId(3) size(4096) offset(264)");

    GenShmUId2Head uh{};
    uh.mTblId = 1;
    uh.mClustId = 2;
    uh.mMaxEleNum = 10;
    uh.mMinEleIndex = -1;
    uh.mMaxEleIndex = 8;
    uh.mHoldNum = 3;
    uh.mLastEle = 9;
    uh.mArrayOffset = 168;
    uh.mObjSize = 40;
    uh.mEntrySize = 56;
    uh.mNeedRebuild = uTrue;
    const char* uidText = "TblID[1] ClustID[2] MaxEleNum[10] MinEleIndex[-1] MaxEleIndex[8] HoldNum[3] "
                          "LastEle[9] ArrayOffset[168] ObjSize[40] EntrySize[56] NeedRebuild[uTrue]";
    // With no buffer the function supplies its own storage; with one, it fills that and returns
    // the same pointer.
    EXPECT_STREQ(GenShmUId2Head2Str(&uh, nullptr), uidText);
    char own[512];
    EXPECT_EQ(GenShmUId2Head2Str(&uh, own), own);
    EXPECT_STREQ(own, uidText);

    GenShmHash2Head hh{};
    hh.mTblId = 4;
    hh.mClustId = 1;
    hh.mMaxEleNum = 16;
    hh.mKeyLen = 128;
    hh.mMethodChoice = genKeyMethodChoiceDefOver16Byte;
    hh.mBucketOffset = 184;
    hh.mMaxBucketNum = 5;
    hh.mMaxEntPerBucket = 4;
    hh.mHoldNum = 2;
    hh.mLastUsedKey = 7;
    hh.mEntryOffset = 264;
    hh.mObjSize = 176;
    hh.mEntrySize = 336;
    hh.mNeedRebuild = uFalse;
    EXPECT_STREQ(GenShmHash2Head2Str(&hh, nullptr),
                 "TblID[4] ClustID[1] MaxEleNum[16] KeyLen[128] MethodChoice[3] BucketOffest[184] "
                 "MaxBucketNum[5] MaxEntPerBucket[4] HoldNum[2] LastUsedKey[7] EntryOffset[264] "
                 "ObjSize[176] EntrySize[336] NeedRebuild[uFalse]");
}

TEST(GenShmPrint, IndentedPrintersStayInsideTheBuffer)
{
    GenBaseObj obj{};
    obj.basePtr = nullptr;
    obj.baseInt = -2;
    obj.priority = 17;
    char buf[512];
    clearErr();
    // Each level indents by five spaces and the fields sit one level below the title. The result
    // is the text length without the terminating zero, and -2 appears in hex as its 32-bit two's
    // complement.
    int n = obj.mPrint(buf, sizeof(buf), 1);
    EXPECT_STREQ(buf, "     <GenBaseObj::mPrint>\n"
                      "          basePtr = (nil)\n"
                      "          baseInt = 0xFFFFFFFE(-2)\n"
                      "          priority = 0x11(17)\n");
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));

    // Too short for the second line: 0 and the field's text.
    EXPECT_EQ(obj.mPrint(buf, 60, 0), 0);
    EXPECT_EQ(err(), "<mPrint> Exceed buffLen(60) at baseInt");
    // An earlier text is kept.
    EXPECT_EQ(obj.mPrint(buf, 10, 0), 0);
    EXPECT_EQ(err(), "<mPrint> Exceed buffLen(60) at baseInt");

    GenShmChgInfoRbldVC vc{};
    vc.mTblId = 3;
    vc.mVClusterId = 1;
    vc.mChgdNum = 2;
    vc.mChgdInfo[0] = {5, GenShmChgRbldDel};
    vc.mChgdInfo[1] = {6, GenShmChgRbldCopy};
    clearErr();
    n = vc.mPrint(buf, sizeof(buf), 0);
    EXPECT_STREQ(buf, "<GenShmChgInfoRbldVC::mPrint>\n"
                      "     mTblId = 0x3(3)\n"
                      "     mVClusterId = 0x1(1)\n"
                      "     mChgdNum = 0x2(2)\n"
                      "     mChgdInfo Index =    0\n"
                      "     <GenShmChgdValRbld::mPrint>\n"
                      "          mIdx = 0x5(5)\n"
                      "          mTag = 0x1(1)\n"
                      "     mChgdInfo Index =    1\n"
                      "     <GenShmChgdValRbld::mPrint>\n"
                      "          mIdx = 0x6(6)\n"
                      "          mTag = 0x0(0)\n");
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));

    // Running out inside an entry: the entry's text, not the outer one.
    EXPECT_EQ(vc.mPrint(buf, 200, 0), 0);
    EXPECT_EQ(err(), "<mPrint> Exceed buffLen(72) at mIdx");

    // A corrupt count never reads past the 256 entries.
    vc.mChgdNum = 100000;
    clearErr();
    std::unique_ptr<char[]> big(new char[1 << 20]);
    // An entry prints as roughly 110 bytes, so 256 of them fit easily in 1 MiB while 100000 would
    // not. A positive result therefore shows that the count was capped.
    EXPECT_GT(vc.mPrint(big.get(), 1 << 20, 0), 0);

    struct {
        const char* text;
        int (*call)();
    } nulls[] = {
        {"<GenBaseObj::mPrint> buff is NULL", [] { return GenBaseObj{}.mPrint(nullptr, 10, 0); }},
        {"<GenShmChgdValRbld::mPrint> buff is NULL",
         [] { return GenShmChgdValRbld{}.mPrint(nullptr, 10, 0); }},
        {"<GenShmChgInfoRbldVC::mPrint> buff is NULL",
         [] { return GenShmChgInfoRbldVC{}.mPrint(nullptr, 10, 0); }},
    };
    // No clearing between the cases: a NULL buffer replaces an earlier text, unlike running out of
    // space.
    for (const auto& c : nulls) {
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(err(), c.text);
    }
}

TEST(GenShmInit, FormatsASegmentWithoutPointerSlots)
{
    // 512 words are exactly the 4096 bytes passed on. With no pointer slots the list area follows
    // the 40-byte head at once, leaving 4096 - 40 = 4056.
    std::unique_ptr<uint64_t[]> seg(new uint64_t[512]);
    ASSERT_EQ(genShmInit(seg.get(), 4096), uTrue);
    auto* p = reinterpret_cast<GenSlistPrim*>(seg.get());
    EXPECT_EQ(p->mNumOfPtr, 0u);
    EXPECT_EQ(p->mSlistOffset, 40u);
    EXPECT_EQ(p->mTotSlistSize, 4056u);
    clearErr();
    // 8 GiB is far more than the buffer holds, so the size has to be refused before anything is
    // written.
    EXPECT_EQ(genShmInit(seg.get(), 1ul << 33), uFalse);
    EXPECT_EQ(err(), "Invalid size(8589934592) for genShmInit()\n");
}
