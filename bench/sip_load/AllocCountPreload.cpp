// Loaded with LD_PRELOAD into a process under load: counts its heap
// allocations (malloc, calloc, realloc and the aligned forms, so every
// operator new) into an 8-byte counter in the file named by
// ZOVE_ALLOC_COUNT_FILE, which another process reads while this one runs.
// Without the variable it only counts in memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

long  gEarly = 0;  // before the file is mapped (the loader, other constructors)
long* gCount = &gEarly;

inline void counted()
{
    __atomic_fetch_add(gCount, 1, __ATOMIC_RELAXED);
}

__attribute__((constructor(101))) void mapCounter()
{
    const char* path = getenv("ZOVE_ALLOC_COUNT_FILE");
    if (path == nullptr)
        return;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    void* p = MAP_FAILED;
    if (ftruncate(fd, sizeof(long)) == 0)
        p = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return;
    long* shared = static_cast<long*>(p);
    *shared = __atomic_load_n(&gEarly, __ATOMIC_RELAXED);
    gCount = shared;
}

} // namespace

extern "C" {
void* malloc(size_t n)
{
    counted();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    counted();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    counted();
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n)
{
    counted();
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n)
{
    counted();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n)
{
    if (align < sizeof(void*) || (align & (align - 1)) != 0)
        return EINVAL;
    counted();
    void* p = __libc_memalign(align, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}
