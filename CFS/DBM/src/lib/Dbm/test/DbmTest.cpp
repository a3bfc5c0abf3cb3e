// Utilities and printers of the database monitor client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <thread>

#include "CFS/DBM/Dbm/Dbm.h"
#include "XdiTestUtil.h"

using namespace xditest;

namespace {

// Does nothing on purpose: installing it keeps SIGALRM from ending the process, while the signal
// can still interrupt a blocking call.
void onAlarm(int) {}

// Checks that dbmWriten and dbmReadn carry on over partial transfers and an interrupting signal
// until the full length is done, and how they report a closed peer and a closed descriptor.
TEST(DbmTest, ByteLoops)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A signal lands while the reader waits: every byte still arrives.
    struct sigaction sa;
    // Zeroed flags mean no SA_RESTART, so an interrupted read returns EINTR and dbmReadn has to
    // try again by itself.
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    // Large enough that one call is unlikely to move it all. The repeating alphabet makes lost or
    // swapped bytes visible in the final comparison.
    std::string data(300000, 'z');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)('a' + i % 26);
    // Needs its own thread: with nobody reading, a blocking write of this size could fill the
    // socket buffer and never return.
    std::thread w([&] { EXPECT_EQ(dbmWriten(sv[0], data.data(), (xi32)data.size()), (xi32)data.size()); });
    // The zero interval makes it a single alarm, 20 ms from now.
    itimerval it{{0, 0}, {0, 20000}};
    setitimer(ITIMER_REAL, &it, nullptr);
    std::string got(data.size(), '\0');
    EXPECT_EQ(dbmReadn(sv[1], got.data(), (xi32)got.size()), (xi32)got.size());
    w.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(dbmWriten(sv[0], "", 0), 0);
    close(sv[0]);
    char b[4];
    // End of stream counts as zero bytes read; the -1 further down is kept for real errors, here a
    // descriptor that is already closed.
    EXPECT_EQ(dbmReadn(sv[1], b, 4), 0) << "peer closed";
    close(sv[1]);
    EXPECT_EQ(dbmReadn(sv[1], b, 4), -1);
    EXPECT_EQ(dbmWriten(sv[0], "x", 1), -1);
}

TEST(DbmTest, ConnInfoAndPrinters)
{
    BkIPvMode mode;
    char      host[16];
    xui16     port = 0;
    xi32      cnt = 0;
    {
        Store s(0x5D200001, {});
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(dbmUtilGetConnInfo(&mode, host, &port, &cnt));
        // The name depends on the address family of the machine running the test, so both are
        // accepted, but the mode must agree with the name.
        EXPECT_TRUE(std::string(host) == "localhost6" || std::string(host) == "localhost") << host;
        EXPECT_EQ(mode, std::string(host) == "localhost6" ? bkIPvModeV6 : bkIPvModeV4);
        EXPECT_EQ(port, 11245);
        EXPECT_EQ(cnt, 32);
    }
    {
        // Overrides the default port checked above. The count pointer is null in this call, so
        // callers may leave it out.
        Store s(0x5D200002, {{"DMB_PORT", "12000"}});
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(dbmUtilGetConnInfo(&mode, host, &port, nullptr));
        EXPECT_EQ(port, 12000);
    }
    EXPECT_STREQ(dbmEventType2Str((DbmEventType)7), "unknown[7]");
    EXPECT_STREQ(dbmStatus2Str(dbmStatus_DB_REPGAP), "DB_REPGAP");
    EXPECT_STREQ(dbmStatus2Str((DbmStatus)3), "unknown[3]");
    EXPECT_STREQ(dbmConnState2Str((DbmConnState)9), "unknown[9]");
    EXPECT_STREQ(dbmRtn2Str(dbmRtn_BADARG), "BAD ARGUMENT");
    EXPECT_STREQ(dbmRtn2Str((DbmRtn)-2), "unknow[-2]");
    DbmEvent ev{};
    ev.mType = dbmEventType_DB_STATUS_CHANGED;
    ev.u.mStatus.mOldStatus = dbmStatus_DB_NORMAL;
    ev.u.mStatus.mCurStatus = dbmStatus_DB_ABNORMAL;
    EXPECT_STREQ(dbmEvent2Str(&ev), "type(DB_STATUS_CHANGED) DB STATUS CHANGED: mOldStatus(DB_NORMAL) -> "
                                    "mCurStatus(DB_ABNORMAL)");
    ev.mType = dbmEventType_SERVICE;
    ev.u.mConn.mState = dbmConnState_CLOSED;
    EXPECT_STREQ(dbmEvent2Str(&ev), "type(SERVICE) UNAVAILABLE [DISCONNECTED]");
    // A service event is valid to print but is answered with an error by the handler; a null event
    // gets its own code.
    EXPECT_EQ(dbmHndEvent(&ev), dbmRtn_ERROR);
    EXPECT_EQ(dbmHndEvent(nullptr), dbmRtn_BADARG);
}

// A caller's buffer takes the text of a value outside the names, so two of
// them in one line each keep their own number.
TEST(DbmTest, UnknownValuesInTheCallersBuffer)
{
    xc8 buf[32];
    EXPECT_EQ(dbmStatus2Str((DbmStatus)7, buf), buf);
    EXPECT_STREQ(buf, "unknown[7]");
    EXPECT_EQ(dbmConnState2Str((DbmConnState)8, buf), buf);
    EXPECT_STREQ(buf, "unknown[8]");
    EXPECT_EQ(dbmRtn2Str((DbmRtn)-3, buf), buf);
    EXPECT_STREQ(buf, "unknow[-3]");
    DbmEvent ev{};
    ev.mType = dbmEventType_DB_STATUS_CHANGED;
    // Two different unknown values in one line: if both used one shared buffer, the line would
    // show the same number twice.
    ev.u.mStatus.mOldStatus = (DbmStatus)5;
    ev.u.mStatus.mCurStatus = (DbmStatus)9;
    EXPECT_STREQ(dbmEvent2Str(&ev), "type(DB_STATUS_CHANGED) DB STATUS CHANGED: mOldStatus(unknown[5]) -> "
                                    "mCurStatus(unknown[9])");
}

TEST(DbmTest, LogLineBounded)
{
    AllLog      l;
    std::string big(20000, 'q');
    dbmLogMsg("f.cpp", 1, "fn", MOD_APP, LOG_MIN, "%s", big.c_str());
    std::string t = l.text();
    EXPECT_NE(t.find("fn> qqq"), std::string::npos);
    // "fn> " takes 4 of the 10240 bytes, so even the uncut line cannot hold a run of 10240
    // letters.
    EXPECT_EQ(t.find(std::string(10240, 'q')), std::string::npos);
    // The log cuts the line shorter still; its length in all shows the
    // library's own bound.
    EXPECT_NE(t.find("fn> " + std::string(ULOG_LIMITED_TEXT_MAX - 4, 'q') + "... (cut: 10240 bytes in all)"),
              std::string::npos)
        << t.substr(0, 400);
}

} // namespace
