// The context tests' common ground: the compiled sizes, offsets and flag
// bits as facts, the same facts from a Python description of the records,
// and their comparison (SZ, OFF, BIT and WIDTH write into a Facts named m);
// records on the heap at their exact size, so a read past them is caught;
// how often a text holds another.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "UTestSupport.h"

namespace bcmtest {

typedef std::map<std::string, unsigned long> Facts;

template <class R>
std::unique_ptr<R> onHeap(int fill)
{
    std::unique_ptr<R> r(new R);
    memset(static_cast<void*>(r.get()), fill, sizeof(R));
    return r;
}

#define SZ(R) m[#R " size"] = sizeof(R)
#define OFF(R, f) m[#R "." #f] = offsetof(R, f)

// The lowest bit a field set to 1 turns on, counted over the whole word,
// and the bits the field holds.
template <class W>
unsigned long firstBit(const W& w)
{
    unsigned char b[sizeof(W)];
    memcpy(b, &w, sizeof(W));
    for (unsigned long i = 0; i < sizeof(W) * 8; ++i)
        if (b[i / 8] & (1u << (i % 8)))
            return i;
    return ~0ul;
}
template <class W>
unsigned long bitCount(const W& w)
{
    unsigned char b[sizeof(W)];
    memcpy(b, &w, sizeof(W));
    unsigned long n = 0;
    for (unsigned char c : b)
        n += (unsigned long)__builtin_popcount(c);
    return n;
}

#define BIT(W, f)                                                                                                  \
    do {                                                                                                           \
        W w;                                                                                                       \
        memset(&w, 0, sizeof(w));                                                                                  \
        w.f = 1;                                                                                                   \
        m[#W "." #f " bit"] = bcmtest::firstBit(w);                                                                \
    } while (0)
#define WIDTH(W, f)                                                                                                \
    do {                                                                                                           \
        W w;                                                                                                       \
        memset(&w, 0, sizeof(w));                                                                                  \
        --w.f; /* from zero: every bit of the field */                                                           \
        m[#W "." #f " width"] = bcmtest::bitCount(w);                                                              \
    } while (0)

#ifdef BCM_PYTHON
// What the description script (a file of the test data folder) prints for
// what: "NAME.field value", "NAME size value" or "WORD.flag bit value"
// lines; the key is all but the last word.
inline Facts described(const char* script, const char* what)
{
    std::string cmd = std::string(BCM_PYTHON) + " " ZOVE_TEST_DATA_DIR "/" + script + " " + what;
    std::string out;
    EXPECT_EQ(utRunCmd(cmd, &out), 0) << cmd;
    Facts              m;
    std::istringstream in(out);
    std::string        line;
    while (std::getline(in, line)) {
        size_t sp = line.rfind(' ');
        if (sp == std::string::npos)
            continue;
        m[line.substr(0, sp)] = std::stoul(line.substr(sp + 1));
    }
    return m;
}

inline void expectSame(const Facts& compiled, const Facts& desc)
{
    ASSERT_FALSE(desc.empty());
    for (const auto& [k, v] : desc) {
        auto it = compiled.find(k);
        if (it == compiled.end())
            ADD_FAILURE() << k << " described, not compiled";
        else
            EXPECT_EQ(it->second, v) << k;
    }
    for (const auto& [k, v] : compiled)
        EXPECT_TRUE(desc.count(k)) << k << " compiled, not described";
}
#endif

} // namespace bcmtest
