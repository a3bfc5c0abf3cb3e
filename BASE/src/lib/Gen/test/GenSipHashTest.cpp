#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/Gen/GenSipHash.h"

namespace {

struct Vector {
    size_t      len;
    std::string out; // the hash's bytes in order, hexadecimal
};

std::vector<Vector> referenceVectors()
{
    std::ifstream       in(std::string(ZOVE_TEST_DATA_DIR) + "/data/siphash24.txt");
    std::vector<Vector> v;
    std::string         line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream row(line);
        Vector             r{};
        row >> r.len >> r.out;
        v.push_back(r);
    }
    return v;
}

std::string leHex(xui64 h)
{
    std::string s;
    char        b[3];
    for (int i = 0; i < 8; i++) {
        snprintf(b, sizeof(b), "%02x", (unsigned)(h >> (8 * i)) & 0xff);
        s += b;
    }
    return s;
}

const xuc8 kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

} // namespace

// The published outputs for every message length of 0 to 63, at once and
// fed in pieces cut at every place (a tail carried from one piece into the
// next must give the same words).
TEST(GenSipHashTest, ReferenceOutputsWholeAndInPieces)
{
    const std::vector<Vector> vectors = referenceVectors();
    ASSERT_EQ(vectors.size(), 64u);
    xuc8 msg[64];
    for (size_t i = 0; i < sizeof(msg); i++)
        msg[i] = (xuc8)i;
    for (const Vector& v : vectors) {
        SCOPED_TRACE("length " + std::to_string(v.len));
        EXPECT_EQ(leHex(genSipHash24(kKey, msg, v.len)), v.out);
        for (size_t cut = 0; cut <= v.len; cut++) {
            GenSipHash24 h(kKey);
            h.mAdd(msg, cut);
            h.mAdd(msg + cut, v.len - cut);
            ASSERT_EQ(leHex(h.mEnd()), v.out) << "cut at " << cut;
        }
        GenSipHash24 bytes(kKey);
        for (size_t i = 0; i < v.len; i++)
            bytes.mAdd(msg + i, 1);
        EXPECT_EQ(leHex(bytes.mEnd()), v.out);
    }
}
