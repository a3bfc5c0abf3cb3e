// Heap allocations of the whole program, for tests and benchmarks. Any file
// may read the count; one source file of the program includes
// UAllocCountHooks.h, which does the counting.
#pragma once

#include <atomic>

inline std::atomic<long> g_uTestAllocs{0};

// malloc, calloc and realloc calls so far (operator new goes through malloc).
inline long uTestAllocs() { return g_uTestAllocs.load(std::memory_order_relaxed); }
