// Process-wide heap allocation counter; include in exactly one source file
// of a program. Under AddressSanitizer its allocator hooks count; otherwise
// malloc, calloc and realloc are wrapped (operator new goes through malloc).
#pragma once

#include <atomic>
#include <cstddef>

std::atomic<long> g_apTestAllocs{0};

// gcc says so with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define AP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AP_TEST_ASAN 1
#endif
#endif

#if defined(AP_TEST_ASAN)
// From the sanitizer runtime; gcc ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void apTestMallocHook(const volatile void*, size_t) { g_apTestAllocs.fetch_add(1, std::memory_order_relaxed); }
void apTestFreeHook(const volatile void*) {}
const int kApTestHooks = __sanitizer_install_malloc_and_free_hooks(apTestMallocHook, apTestFreeHook);
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t n)
{
    g_apTestAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    g_apTestAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    g_apTestAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}
#endif
