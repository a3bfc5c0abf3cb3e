/*
 * Checks that genErrSet formats into errorData.string and keeps at most 1023 characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "BASE/Com/ComType.h"

TEST(ComErr, FormatsAndCutsAt1023)
{
    genErrSet("fail (%d)", 4);
    EXPECT_STREQ(errorData.string, "fail (4)");
    std::string big(5000, 'x');
    genErrSet("%s", big.c_str());
    EXPECT_EQ(std::string(errorData.string).size(), 1023u);
}
