// Host names of a given length for tests of the bounds a name meets.
#pragma once

#include <algorithm>
#include <string>

// A host name of exactly len characters (at least 6) made of legal DNS
// labels, each at most 63 long, ending in ".net"; seed tells names of one
// length apart.
inline std::string utDnsName(size_t len, int seed = 0)
{
    std::string tail = "s" + std::to_string(seed % 10) + ".net";
    size_t      rest = len > tail.size() ? len - tail.size() : 0;
    if (rest == 1) {
        tail.insert(0, "t");
        rest = 0;
    }
    std::string n;
    for (char c = 'a'; rest > 0; c = c == 'z' ? 'a' : (char)(c + 1)) {
        size_t take = std::min<size_t>(64, rest); // a label and its dot
        if (rest - take == 1)
            take--;
        n.append(take - 1, c).push_back('.');
        rest -= take;
    }
    return n + tail;
}
