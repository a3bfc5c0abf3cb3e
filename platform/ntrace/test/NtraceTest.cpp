// The trace-report stand-in: what it records, what it writes, what it never reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ntrace/ntraceRec.h"

namespace {

// Calls the trace entry points and checks the results through the ntraceRec accessors, then
// through the log file under a temporary JQ_HOME. The recorder's state is global to the process,
// so the first test resets it before counting, while the second relies only on its own new folder.
// Each test undoes its global setting at its end.
TEST(NtraceTest, RecordsEachCallBounded)
{
    ntraceRecReset();
    EXPECT_EQ(ntrace_init(8750, 0), 0);
    EXPECT_EQ(ntraceRecInitCount(), 1);
    EXPECT_EQ(ntraceRecInitArg(0), 8750);

    // Texts are read no further than their lengths, even unterminated.
    char brief[4] = {'a', 'b', 'c', 'd'};
    std::string longBrief(700, 'x'), detail(1000, 'y');
    timeval t{5, 6};
    EXPECT_EQ(ntrace_trace(3, &t, PROTO_SIP, "l:1", "r:2", DIR_SEND, brief, 3, detail.c_str(), 1000), 0);
    // Null texts with a length of 9 must be recorded as empty, not read.
    EXPECT_EQ(ntrace_trace(4, nullptr, PROTO_HTTP, nullptr, nullptr, DIR_RECV, nullptr, 9, nullptr, 9), 0);
    EXPECT_EQ(ntrace_trace(5, &t, PROTO_SIP, "", "", DIR_UNKNOWN, longBrief.c_str(), 700, "", 0), 0);
    ASSERT_EQ(ntraceRecCount(), 3u);
    const NtraceRec* r = ntraceRecGet(0);
    EXPECT_EQ(r->mask, 3u);
    EXPECT_EQ(r->time.tv_sec, 5);
    EXPECT_STREQ(r->local, "l:1");
    EXPECT_STREQ(r->remote, "r:2");
    EXPECT_STREQ(r->brief, "abc");
    EXPECT_EQ(r->detailLen, 1000u);
    // Compared by explicit length, since a full detail has no terminator.
    EXPECT_EQ(std::string(r->detail, NTRACE_REC_DETAIL), std::string(NTRACE_REC_DETAIL, 'y'));
    EXPECT_STREQ(ntraceRecGet(1)->brief, "");
    // The 700 characters are cut to 512, leaving room for the terminator.
    EXPECT_EQ(strlen(ntraceRecGet(2)->brief), 512u);
    EXPECT_EQ(ntraceRecGet(3), nullptr);

    // The ring keeps the latest 1024.
    for (int i = 0; i < 1100; i++)
        ntrace_trace((uint32_t)i, &t, PROTO_SIP, "", "", DIR_SEND, "", 0, "", 0);
    // The 3 earlier reports and these 1100 make 1103, so the first 79 are gone: those 3 and masks
    // 0 to 75. The oldest kept has mask 76.
    EXPECT_EQ(ntraceRecGet(0)->mask, 1100u - 1024u);
    EXPECT_EQ(ntraceRecGet(1023)->mask, 1099u);

    ntraceRecSetNullSink(true);
    uint32_t n = ntraceRecCount();
    ntrace_trace(1, &t, PROTO_SIP, "", "", DIR_SEND, "", 0, "", 0);
    EXPECT_EQ(ntraceRecCount(), n);
    // Left on, the sink would also swallow the report the next test looks for in its file.
    ntraceRecSetNullSink(false);
}

TEST(NtraceTest, LogFileHoldsNoDetail)
{
    char tmpl[] = "/tmp/ntraceXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string home = tmpl;
    // The folder has to exist before the report, or no file is written.
    std::filesystem::create_directories(home + "/COMMON/log");
    setenv("JQ_HOME", home.c_str(), 1);
    timeval t{1, 2};
    ntrace_trace(42, &t, PROTO_SIP, "a:1", "b:2", DIR_RECV, "REGISTER sip:x SIP/2.0", 22,
                 "Authorization: secret-token", 27);
    std::ifstream     f(home + "/COMMON/log/NTRACE.log");
    std::stringstream s;
    s << f.rdbuf();
    std::string text = s.str();
    EXPECT_NE(text.find("mask=42"), std::string::npos) << text;
    // The detail shows up only as its length, 27.
    EXPECT_NE(text.find("brief=REGISTER sip:x SIP/2.0 detailLen=27"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
    unsetenv("JQ_HOME");
    std::filesystem::remove_all(home);
}

} // namespace
