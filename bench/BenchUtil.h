// Heap-allocation counting shared by the benchmark programs, the count of the
// tests (UAllocCount.h): every malloc, calloc and realloc of the program, and
// so every operator new. Each .cpp here is a program of its own; include this
// header in one file of a program only.
#pragma once

#include <benchmark/benchmark.h>

#include "UAllocCountHooks.h"

// Allocations made by the calls of a timed loop (the caller adds now()
// differences to total); the framework's own bookkeeping between iterations
// is not counted. Fails the benchmark when there was one.
struct AllocCount {
    benchmark::State& st;
    long              total = 0;
    explicit AllocCount(benchmark::State& s) : st(s) {}
    long now() const { return uTestAllocs(); }
    ~AllocCount()
    {
        st.counters["allocs"] = (double)total;
        if (total != 0)
            st.SkipWithError("heap allocation in the timed loop");
    }
};
