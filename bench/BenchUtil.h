// Heap-allocation counting shared by the benchmark programs: every operator
// new of the program adds one to gAllocs. Each .cpp here is a program of its
// own, so the header replaces the global allocation functions; include it in
// one file of a program only. A program that defines ZOVE_BENCH_COUNT_MALLOC
// before including it counts malloc, calloc and realloc as well (pools and the
// C library allocate there), unless a sanitizer owns them.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> gAllocs{0};

#if defined(ZOVE_BENCH_COUNT_MALLOC) && !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t n)
{
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}
// operator new is counted once, not again in malloc.
#define ZOVE_BENCH_RAW_MALLOC __libc_malloc
#else
#define ZOVE_BENCH_RAW_MALLOC std::malloc
#endif

// The replacements pair malloc with free themselves; GCC's check cannot see
// that once it has inlined them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n)
{
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    void* p = ZOVE_BENCH_RAW_MALLOC(n ? n : 1);
    if (p == nullptr)
        std::abort();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return ZOVE_BENCH_RAW_MALLOC(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#pragma GCC diagnostic pop

// Allocations made by the calls of a timed loop (the caller adds now()
// differences to total); the framework's own bookkeeping between iterations
// is not counted. Fails the benchmark when there was one.
struct AllocCount {
    benchmark::State& st;
    long              total = 0;
    explicit AllocCount(benchmark::State& s) : st(s) {}
    long now() const { return gAllocs.load(std::memory_order_relaxed); }
    ~AllocCount()
    {
        st.counters["allocs"] = (double)total;
        if (total != 0)
            st.SkipWithError("heap allocation in the timed loop");
    }
};
