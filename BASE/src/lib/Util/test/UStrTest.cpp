/*
 * Pins the edge behaviour of the string helpers, mostly through tables of input and wanted result:
 * which field or token comes back, where text is cut, and when a call fails instead. Null and the
 * empty string are kept apart throughout, since they mean "no such field" and "an empty field".
 * uStrTok remembers its place between calls, so the order of its checks matters. Output buffers
 * are often filled with '#' first, so that a missing terminator shows up.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "BASE/Util/UStr.h"
#include "BASE/Util/UStrCopy.h"

namespace {

// Building a std::string from null is undefined, so null gets a text of its own. It also keeps a
// missing field distinct from an empty one when compared.
std::string orNull(const char* s) { return s != nullptr ? std::string(s) : std::string("<null>"); }

// Sets or unsets a variable for one test and puts the old value back.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : mName(name)
    {
        const char* old = getenv(name);
        // Remembers whether the variable existed at all: one set to "" must come back as "", not
        // be unset.
        mHad = old != nullptr;
        // The value is copied because setenv or unsetenv may invalidate the pointer getenv gave.
        if (mHad)
            mOld = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (mHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }

private:
    std::string mName;
    std::string mOld;
    bool        mHad = false;
};

}  // namespace

TEST(UStrTest, GetNthFieldsBySeparator)
{
    struct Case {
        const char* src;
        const char* sep;
        // Counts from 0, and a negative number acts as 0: -4 gives "a". Neighbouring separators
        // enclose an empty field, so "a,,b" has "" at 1 and "b" at 2.
        int         nth;
        const char* want;  // null: no such field
    } cases[] = {
        {"a,b,c", ",", 1, "b"},   {"a,b,c", ",", 2, "c"},  {"a,b,c", ",", 3, nullptr},
        {"a,b,c", ",", 0, "a"},   {"a,b,c", ",", -4, "a"}, {"a,,b", ",", 1, ""},
        {"a,,b", ",", 2, "b"},    {"a;b,c", ";,", 1, "b,c"},  // only the first separator counts
        {"abc", ",", 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " nth " + std::to_string(c.nth));
        EXPECT_EQ(orNull(uStrGetNthSep(c.src, c.sep, c.nth)), orNull(c.want));
    }
    EXPECT_EQ(orNull(uStrGetNth("a,b,c", 1)), "b");
    EXPECT_EQ(uStrGetNth("a,b,c", 3), nullptr);

    std::string longField(3000, 'x');
    // The source is a temporary that dies with this statement, so the result used below must not
    // point into it.
    char* f = uStrGetNth((longField + ",y").c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(strlen(f), 1023u);
}

TEST(UStrTest, TokWalksAPrivateCopy)
{
    char src[] = "  x,y";
    // Leading separators are skipped, and null then continues behind the last token. Unlike
    // strtok, nothing is written into src.
    EXPECT_EQ(orNull(uStrTok(src, " ,")), "x");
    EXPECT_EQ(orNull(uStrTok(nullptr, " ,")), "y");
    EXPECT_EQ(uStrTok(nullptr, " ,"), nullptr);
    // Asking again after the end must stay null and not start over.
    EXPECT_EQ(uStrTok(nullptr, " ,"), nullptr);
    EXPECT_STREQ(src, "  x,y");

    // Only separators: no token at all.
    EXPECT_EQ(uStrTok(" ,, ", " ,"), nullptr);
    // No separators given: the whole rest is one token.
    EXPECT_EQ(orNull(uStrTok("a b", "")), "a b");

    std::string big(20000, 'k');
    char* t = uStrTok(big.c_str(), ",");
    ASSERT_NE(t, nullptr);
    // The private copy holds 8191 characters. The rest of the 20000 is dropped, not handed out as
    // a second token, so the next call finds nothing.
    EXPECT_EQ(strlen(t), 8191u);
    EXPECT_EQ(uStrTok(nullptr, ","), nullptr);
}

TEST(UStrTest, TokFindAndCase)
{
    EXPECT_TRUE(uStrTokFind(',', " ,"));
    EXPECT_FALSE(uStrTokFind('x', " ,"));
    // The terminator is no separator, although strchr would find it in the set.
    EXPECT_FALSE(uStrTokFind('\0', " ,"));

    // The last byte is outside ASCII and negative where char is signed; both conversions must pass
    // it through unchanged.
    char text[] = "Ab-9z\xC3";
    uStrUpper(text);
    EXPECT_STREQ(text, "AB-9Z\xC3");
    uStrLower(text);
    EXPECT_STREQ(text, "ab-9z\xC3");
}

TEST(UStrTest, CutEndSpace)
{
    // Only blanks are cut, not tabs, and the first character is never removed: three blanks leave
    // one.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"abc   ", "abc"}, {"   ", " "}, {"ab\t", "ab\t"}, {"ab\t  ", "ab\t"}, {"", ""}, {" a ", " a"},
    };
    for (const Case& c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        uStrCutEndSpace(buf);
        EXPECT_STREQ(buf, c.want) << "input [" << c.in << "]";
    }
}

TEST(UStrTest, GetTokenFillsSlots)
{
    char* argv[3];
    char  buf[64];
    // Four tokens meet three slots: "d" is dropped and the count stops at 3. A run of blanks
    // separates only once.
    EXPECT_EQ(_uGetToken(" a  b c d", argv, 3, buf, " "), 3);
    EXPECT_STREQ(argv[0], "a");
    EXPECT_STREQ(argv[1], "b");
    EXPECT_STREQ(argv[2], "c");

    EXPECT_EQ(_uGetToken("   ", argv, 3, nullptr, " "), 0);
    // Unused slots point at an empty string rather than null, so callers may read all of them
    // whatever the count.
    for (char* a : argv)
        EXPECT_STREQ(a, "");

    EXPECT_EQ(_uGetToken("k=v", argv, 3, nullptr, "="), 2);
    EXPECT_STREQ(argv[1], "v");
    EXPECT_STREQ(argv[2], "");

    // The internal copy holds 1023 characters; a longer text is cut.
    std::string big(5000, 'q');
    EXPECT_EQ(_uGetToken(big.c_str(), argv, 3, nullptr, " "), 1);
    EXPECT_EQ(strlen(argv[0]), 1023u);
}

TEST(UStrTest, TrimBoth)
{
    // Characters of del go from both ends first, then at most one oneDel from each end. Thus
    // ""word"" inside blanks becomes "word" with one pair of quotes left.
    struct Case {
        const char* in;
        const char* del;
        const char* oneDel;
        const char* want;
    } cases[] = {
        {" \"word\" ", " ", "\"", "word"},
        {" \"\"word\"\" ", " ", "\"", "\"word\""},  // one quote pair only
        {"\t x \t", " \t", nullptr, "x"},
        {"   ", " ", nullptr, ""},
        {"abc", " ", "\"", "abc"},
    };
    for (const Case& c : cases) {
        char ext[64];
        EXPECT_STREQ(uStrTrimBoth(c.in, c.del, c.oneDel, ext), c.want) << "input [" << c.in << "]";
        EXPECT_STREQ(uStrTrimBoth(c.in, c.del, c.oneDel, nullptr), c.want) << "input [" << c.in << "]";
    }

    std::string big(4095, 'z');
    // 4095 characters and a terminator would just fill 4096 bytes, yet 4094 is the longest text
    // accepted. Beyond that the caller gets this message as the result, not null.
    EXPECT_STREQ(uStrTrimBoth(big.c_str(), " ", nullptr, nullptr), "Internal Buffer Is 4096");
    std::string fits(4094, 'z');
    EXPECT_EQ(strlen(uStrTrimBoth(fits.c_str(), " ", nullptr, nullptr)), 4094u);

    // An over-long trim set is cut, not overrun: the blank behind the cut
    // is not trimmed.
    std::string set = std::string(600, 'q') + " ";
    // The leading q's go, but the blank at the end stays and shields the q's in front of it.
    EXPECT_STREQ(uStrTrimBoth("qqyqq ", set.c_str(), nullptr, nullptr), "yqq ");
}

TEST(UStrTest, ExpendEnv)
{
    EnvGuard home("HOME", "/h");
    EnvGuard unset("USTR_TEST_UNSET", nullptr);
    EnvGuard word("USTR_TEST_WORD", "abcdef");

    struct Case {
        const char* src;
        // The size includes the terminator: "x" and "abcdef" need exactly 8. Literal text that
        // does not fit is cut and still succeeds, while a variable's value that does not fit fails
        // the call.
        int         size;
        bool        ok;
        const char* want;
    } cases[] = {
        {"$HOME/x", 64, true, "/h/x"},
        {"${HOME}/x", 64, true, "/h/x"},
        {"$(HOME)/x", 64, true, "/h/x"},
        {"a$(HOME", 64, true, "a/h"},  // reference running to the end
        {"pre/$USTR_TEST_UNSET/x", 64, false, "pre/"},
        {"$-x", 64, false, ""},       // '$' then a non-name character: the empty name
        {"x$USTR_TEST_WORD", 5, false, "x"},  // value longer than the room left
        {"x$USTR_TEST_WORD", 8, true, "xabcdef"},
        {"abcdefgh", 5, true, "abcd"},  // cut silently
        {"abc", 1, true, ""},
        {"", 1, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        char dest[64];
        memset(dest, '#', sizeof(dest));
        EXPECT_EQ(uStrExpendEnv(c.src, c.size, dest) == uTrue, c.ok);
        // Also checked after a failure: dest then holds, terminated, what was expanded before the
        // bad reference, such as "pre/".
        EXPECT_STREQ(dest, c.want);
    }
}

TEST(UStrTest, SecretNamesPrintMasked)
{
    // Case does not matter, and AUTH alone does not make a name secret: IPC_AUTH_TIMEOUT is shown
    // while auth_token is masked.
    struct Case {
        const char* name;
        bool        secret;
    } cases[] = {
        {"DB_PASSWD", true},    {"db_password", true},  {"Api_Secret", true}, {"SHMKEY", true},
        {"auth_token", true},   {"DB_USER", false},     {"IPC_AUTH_TIMEOUT", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uStrIsSecretName(c.name), c.secret ? uTrue : uFalse);
        EXPECT_STREQ(uStrShownValue(c.name, "v"), c.secret ? "****" : "v");
    }
    // Only the first cap characters count; no NUL is needed within them.
    const char field[8] = {'D', 'B', '_', 'P', 'A', 'S', 'S', 'W'};
    // The eight bytes read DB_PASSW, one letter short of a match, and have no terminator. Likewise
    // a cap of 4 leaves just "USER" of USER_KEY.
    EXPECT_FALSE(uStrIsSecretName(field, sizeof(field)));
    EXPECT_FALSE(uStrIsSecretName("USER_KEY", 4));
    EXPECT_FALSE(uStrIsSecretName(nullptr));
}

TEST(UStrTest, CopyWholeCopiesAllOrNothing)
{
    // The room comes from the destination array's own type, so dst must be a real array and not a
    // pointer. On failure it becomes empty, never a prefix; null counts as empty only with length
    // 0.
    struct Case {
        const char* src;
        size_t      len;
        bool        ok;
        const char* want;
    } cases[] = {
        {"abcdefg", 7, true, "abcdefg"},   // exactly the room less the terminator
        {"abcdefgh", 8, false, ""},        // one past: never cut to a prefix
        {"abcdefghijk", 3, true, "abc"},   // the length given, no NUL needed
        {"", 0, true, ""},
        {nullptr, 0, true, ""},
        {nullptr, 2, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.len));
        char dst[8];
        memset(dst, '#', sizeof(dst));
        EXPECT_EQ(uStrCopyWhole(dst, c.src, c.len), c.ok);
        EXPECT_STREQ(dst, c.want);
    }
    // One byte has room for the terminator alone: the empty text fits, "a" does not, and both
    // leave an empty string.
    char none[1] = {'#'};
    EXPECT_TRUE(uStrCopyWhole(none, "", 0));
    EXPECT_FALSE(uStrCopyWhole(none, "a"));
    EXPECT_EQ(none[0], '\0');
}
