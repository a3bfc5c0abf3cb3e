// Heap-allocation counting shared by the benchmark programs, the count of the
// tests (UAllocCount.h): every malloc, calloc and realloc of the program, and
// so every operator new. Each .cpp here is a program of its own; include this
// header in one file of a program only. Also the select world most of them
// run on.
#pragma once

#include <benchmark/benchmark.h>

#include "BASE/Bk/BkWorld.h"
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

// A select world with the default options, the one g_World names from now;
// null when it cannot be made.
inline BkWorld* benchSelectWorld()
{
    g_World = nullptr;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    char     a0[] = "/usr/local/bin/bench";
    char*    argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    return bkWorldInit(bkWorld_Select, 1, argv, opt, &w) == bkRtn_SUCCESS ? w : nullptr;
}
