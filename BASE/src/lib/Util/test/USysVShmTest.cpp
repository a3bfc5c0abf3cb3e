/*
 * Tests the shared memory wrappers on real segments, judging them by return value, returned
 * address, log text and the /proc/sysvipc listing. Detaching takes the address and deleting takes
 * the id; a segment and its contents survive the first, so each test ends by deleting what it
 * made. Cases that need another user or a smaller address space run in a forked child, whose exit
 * code the parent checks before it reads the log.
 */
#include <grp.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "BASE/Util/USysV.h"
#include "USysVTestLog.h"

namespace {

// Each test its own keys, even inside the private IPC namespace.
constexpr key_t kKeyExcl = 0x50400101;
constexpr key_t kKeyBySize = 0x50400102;
constexpr key_t kKeyRlimit = 0x50400103;
constexpr key_t kKeyByAddr = 0x50400104;
constexpr key_t kKeyNoLock = 0x50400105;
constexpr key_t kKeyMissing = 0x504001FF;
// Serves both a segment and a semaphore set: the two kinds of object have separate key spaces.
constexpr key_t kKeyOther = 0x50400106;

// The kernel gives the size in kB, so "VmSize: 12345 kB" becomes 12345 * 1024 = 12641280. stol
// skips the blanks and stops at the unit. Returns -1 if the line is absent.
long vmSizeBytes()
{
    std::ifstream in("/proc/self/status");
    std::string   line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7)) * 1024;
    return -1;
}

int waitExit(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by signal 11 gives 111, which cannot be mistaken for the small exit codes
    // used here.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

} // namespace

TEST(USysVShm, CreateIsExclusiveLockedAndUsesTheCentralMode)
{
    LogCapture log("excl");
    xi32       id = uShmCreate(kKeyExcl, 4096);
    ASSERT_GE(id, 0);

    // The size is the same, so the refusal comes from the key being taken.
    EXPECT_EQ(uShmCreate(kKeyExcl, 4096), USYSV_FAIL);
    EXPECT_TRUE(log.has("<uShmCreate()> shmget() error(File exists)"));
    EXPECT_EQ(uShmIsExist(kKeyExcl), id);

    int perms = sysvipcPerms("/proc/sysvipc/shm", kKeyExcl);
    ASSERT_NE(perms, -1);
    // The column holds flag bits such as SHM_LOCKED above the nine permission bits, hence the
    // mask.
    EXPECT_EQ(perms & 0777, USYSV_DEFAULT_MODE);
    // Root may lock: the segment carries the locked mark.
    EXPECT_NE(perms & SHM_LOCKED, 0);
    EXPECT_FALSE(log.has("SHM_LOCK"));

    EXPECT_EQ(uShmDelete(id), 0);
    EXPECT_EQ(uShmIsExist(kKeyExcl), USYSV_FAIL);
    // The id is stale by now. Nothing was attached, so the first delete removed the segment at
    // once.
    EXPECT_EQ(uShmDelete(id), USYSV_FAIL);
    EXPECT_TRUE(log.has("<uShmDelete()> shmctl() error("));
}

// A process of another user, outside the node's group, can neither read
// nor write what the node creates.
TEST(USysVShm, AnotherUserCannotAttachOrLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    void* p = nullptr;
    xi32  shm = uShmOpen(kKeyOther, 4096, &p);
    ASSERT_GE(shm, 0);
    xi32 sem = uSemCreate(kKeyOther, 1);
    ASSERT_GE(sem, 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Supplementary groups go first and the user last, because each step needs root. A group
        // kept from root could still open the segment through its group bits.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        // Asking for no permission bits lets the lookup succeed for anyone, so the refusal is
        // tested at shmat, with read-only access as the smallest request.
        int   id = shmget(kKeyOther, 0, 0);
        void* rd = id >= 0 ? shmat(id, nullptr, SHM_RDONLY) : (void*)-1;
        if (rd != (void*)-1 || errno != EACCES)
            _exit(3);
        int          s = semget(kKeyOther, 3, 0);
        // The lock stands at 1, so taking it would succeed if access were allowed. IPC_NOWAIT
        // keeps the child from hanging in any case, and EACCES tells a refusal from a busy lock.
        struct sembuf op = {0, -1, IPC_NOWAIT};
        if (s >= 0 && (semop(s, &op, 1) == 0 || errno != EACCES))
            _exit(4);
        _exit(0);
    }
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(uShmClose(p), 0);
    EXPECT_EQ(uShmDelete(shm), 0);
    EXPECT_EQ(uSemDelete(sem), 0);
}

TEST(USysVShm, OpenBySizeReusesOnlyTheSameSize)
{
    LogCapture log("bysize");
    void*      p = nullptr;
    // Starts as the opposite of the expected value, which shows that the call writes it.
    Boolean    reuse = uTrue;
    xi32       id = uShmOpenBySize(kKeyBySize, 4096, &p, &reuse);
    ASSERT_GE(id, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reuse, uFalse);
    // A marker that must still be there after the detach and second open, proving that the same
    // memory came back.
    strcpy(static_cast<char*>(p), "kept");
    EXPECT_EQ(uShmClose(p), 0);

    EXPECT_EQ(uShmOpenBySize(kKeyBySize, 4096, &p, &reuse), id);
    EXPECT_EQ(reuse, uTrue);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(static_cast<char*>(p), "kept");
    EXPECT_EQ(uShmClose(p), 0);

    // A non-null start value, so the null below must have been written by the failing call.
    p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(uShmOpenBySize(kKeyBySize, 8192, &p, &reuse), USYSV_FAIL);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(log.has("<uShmOpenBySize()> shm size error: request size(8192) != current size(4096)"));

    EXPECT_EQ(uShmDelete(id), 0);
}

TEST(USysVShm, AttachFailuresLeaveANullAddress)
{
    LogCapture log("rlimit");
    void*      p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(uShmAttach(kKeyMissing, 4096, &p), USYSV_FAIL);
    EXPECT_EQ(p, nullptr);
    char text[96];
    // %x prints the key in lower case without a prefix: 504001ff.
    snprintf(text, sizeof(text), "<uShmAttach(key=%x)> shmget() error(No such file or directory)",
             static_cast<unsigned>(kKeyMissing));
    EXPECT_TRUE(log.has(text));

    // A segment larger than the address space left to a child: shmat fails.
    constexpr xsize_t kBig = 1ul << 30;
    xi32              id = uShmCreate(kKeyRlimit, kBig);
    ASSERT_GE(id, 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit lim;
        // 64 MiB of headroom lets the child keep running but is far too little for the 1 GiB
        // segment. The current size has to be read before the limit is set.
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vmSizeBytes() + (64l << 20));
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(2);
        void* q = reinterpret_cast<void*>(0x1);
        // The segment exists, so the lookup succeeds and the failure comes from attaching.
        xi32  r = uShmOpen(kKeyRlimit, kBig, &q);
        _exit(r == USYSV_FAIL && q == nullptr ? 0 : 1);
    }
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_TRUE(log.has("<uShmOpen()> shmat() error(Cannot allocate memory)"));
    EXPECT_EQ(uShmDelete(id), 0);
}

TEST(USysVShm, OpenByAddrReplacesTheMappingAtTheBase)
{
    LogCapture log("byaddr");
    void*      p = nullptr;
    // Without a base address: created, locked and attached anywhere.
    xi32 id = uShmOpenByAddr(kKeyByAddr, 8192, &p, nullptr);
    ASSERT_GE(id, 0);
    ASSERT_NE(p, nullptr);
    strcpy(static_cast<char*>(p), "segment");
    EXPECT_EQ(uShmClose(p), 0);

    // With one: the anonymous mapping there is replaced by the segment.
    void* base = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(base, MAP_FAILED);
    // Different text from the segment's, so the string read at base shows which memory is mapped
    // there.
    strcpy(static_cast<char*>(base), "anonymous");
    // On Linux a plain shmat refuses an address range already in use; the old mapping has to be
    // replaced explicitly.
    EXPECT_EQ(uShmOpenByAddr(kKeyByAddr, 8192, &p, base), id);
    EXPECT_EQ(p, base);
    EXPECT_STREQ(static_cast<char*>(p), "segment");
    EXPECT_TRUE(log.has("Try baseAddr("));
    // This leaves nothing mapped at base, as the anonymous pages went when the segment took their
    // place. No munmap is needed.
    EXPECT_EQ(uShmClose(p), 0);

    // Given a base address, a missing key is an error; the call without one created the segment.
    EXPECT_EQ(uShmOpenByAddr(kKeyMissing, 8192, &p, base), USYSV_FAIL);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(log.has("<uShmOpen()> shmget() error(No such file or directory)"));
    EXPECT_EQ(uShmDelete(id), 0);
}

TEST(USysVShm, RefusedMemoryLockDoesNotFailTheAttach)
{
    LogCapture log("nolock");
    xi32       id = uShmCreate(kKeyNoLock, 4096);
    ASSERT_GE(id, 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In the creator's group, but neither owner nor CAP_IPC_LOCK:
        // SHM_LOCK is refused. The log file becomes its own to be written.
        if (chown(g_destFile, 65534, (gid_t)-1) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        void* q = nullptr;
        // Attaching needs only the group permission, which the child keeps because it changes its
        // user id alone.
        xi32  r = uShmAttach(kKeyNoLock, 4096, &q);
        _exit(r == id && q != nullptr ? 0 : 1);
    }
    EXPECT_EQ(waitExit(pid), 0);
    // Shows that the lock was really tried and refused; the child's exit code alone would not
    // tell.
    EXPECT_TRUE(log.has("<uShmAttach() shmctl(SHM_LOCK) error(Operation not permitted)"));
    EXPECT_EQ(uShmDelete(id), 0);
}
