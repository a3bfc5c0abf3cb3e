// Nothrow new that fails on demand: include in exactly one source file of a
// test binary (UAllocFail.h declares the calls).
#pragma once

#include <new>

#include "UAllocFail.h"

namespace {
int  s_uTestFailNothrowAfter = -1;
long s_uTestNothrowNews = 0;

bool uTestFailThisNothrowNew()
{
    s_uTestNothrowNews++;
    if (s_uTestFailNothrowAfter < 0)
        return false;
    return s_uTestFailNothrowAfter-- == 0;
}
}  // namespace

void uTestFailNothrowNewAfter(int n) { s_uTestFailNothrowAfter = n; }

bool uTestNothrowNewArmed() { return s_uTestFailNothrowAfter >= 0; }

bool uTestDisarmNothrowNew()
{
    bool pending = uTestNothrowNewArmed();
    s_uTestFailNothrowAfter = -1;
    return pending;
}

long uTestNothrowNews() { return s_uTestNothrowNews; }

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return uTestFailThisNothrowNew() ? nullptr : ::operator new(n);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return uTestFailThisNothrowNew() ? nullptr : ::operator new[](n);
}
