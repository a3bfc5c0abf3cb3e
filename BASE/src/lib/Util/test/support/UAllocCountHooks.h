// Makes g_uTestAllocs count: include in exactly one source file of a program.
// Under AddressSanitizer its allocator hooks count; otherwise malloc, calloc
// and realloc are wrapped.
#pragma once

#include <cstddef>

#include "UAllocCount.h"

// gcc says so with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define U_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define U_TEST_ASAN 1
#endif
#endif

#if defined(U_TEST_ASAN)
// From the sanitizer runtime; gcc ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void uTestMallocHook(const volatile void*, size_t) { g_uTestAllocs.fetch_add(1, std::memory_order_relaxed); }
void uTestFreeHook(const volatile void*) {}
const int kUTestHooks = __sanitizer_install_malloc_and_free_hooks(uTestMallocHook, uTestFreeHook);
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t n)
{
    g_uTestAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    g_uTestAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    g_uTestAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}
#endif
