// Settings, fail-over and connections of the database layer over a
// configuration store and real database files.
#include <gtest/gtest.h>

#include <vector>

#include "CFS/XDI/Xdi/Xdi.h"
#include "CFS/XDI/Xdi/XdiShadow.h"
#include "EmsqlTestUtil.h"
#include "XdiTestUtil.h"

using namespace xditest;
using emsqltest::Home;

namespace {

// Each Store takes the next key, and the key is also part of its file path, so no two stores in
// this program share a memory segment or a parameter file.
key_t gKey = 0x5D100001;

// The connection object, the autocommit flag, the wait hook and the state of the SQL runtime are
// globals that outlive a test. They are all put back here, so a test doesn't start with a host
// index, an open mark or a hook left by the one before.
void freshConn()
{
    emsqlCtlReset();
    gXdiConn = XdiConn();
    gAutoCommitFlag = uTrue;
    xdiSetWaitFn(nullptr);
}

// Reads the settings once from a store made of the defaults with the given values laid over them.
// An empty value removes a parameter, since Store doesn't write it out. The store is gone on
// return, so callers can look only at what gXdiConn has kept and at the copied log text.
bool setupWith(const std::map<std::string, std::string>& over, std::string* log = nullptr)
{
    auto p = dbParams();
    for (auto& o : over)
        p[o.first] = o.second;
    Store  s(gKey++, p);
    AllLog l;
    EXPECT_TRUE(s.ok()) << s.out();
    freshConn();
    bool ok = gXdiConn.mSetup();
    if (log != nullptr)
        *log = l.text();
    return ok;
}

TEST(XdiConnTest, Settings)
{
    std::string log;
    // A null line means no log text is checked. The replication host names are compared by letter
    // case: localhost twice is a duplicate, localhost with LOCALHOST is accepted as a pair. Ports
    // must lie in 1 to 65535, so 0, 65536, 70000 and x are all refused.
    struct {
        std::map<std::string, std::string> over;
        bool                               ok;
        const char*                        line;
    } cases[] = {
        {{{"DB_IP_VERSION", "ipv6"}, {"DB_HOST1", "::1"}, {"DB_HOST2", "::1"}}, true, nullptr},
        {{{"DB_IP_VERSION", "IP4"}}, false, "INVALID SYS_PARAM: DB_IP_VERSION"},
        {{{"DB_REP_NAME", "REP1"}, {"DB_REP_HOST1", "127.0.0.1"}, {"DB_REP_HOST2", "localhost"}}, false,
         "DB_REP_PORT port"},
        {{{"DB_REP_NAME", "REP1"}, {"DB_REP_HOST1", "localhost"}, {"DB_REP_HOST2", "localhost"}, {"DB_REP_PORT", "5001"}},
         false, "DUPLICATE REP_HOST ERROR!"},
        {{{"DB_REP_NAME", "REP1"}, {"DB_REP_HOST1", "localhost"}, {"DB_REP_HOST2", "LOCALHOST"}, {"DB_REP_PORT", "5001"}},
         true, nullptr},
        {{{"DB_HOST1", "0.0.0.0"}}, false, "return null addr"},
        {{{"DB_PORT", "70000"}}, false, "DB_PORT port"},
        {{{"DB_PORT", "x"}}, false, "DB_PORT port"},
        {{{"DB_PORT", "0"}}, false, "DB_PORT port"},
        {{{"DB_REP_NAME", "REP1"}, {"DB_REP_HOST1", "127.0.0.1"}, {"DB_REP_HOST2", "localhost"}, {"DB_REP_PORT", "65536"}},
         false, "DB_REP_PORT port"},
    };
    for (auto& c : cases) {
        bool ok = setupWith(c.over, &log);
        EXPECT_EQ(ok, c.ok) << log;
        // The validity flag must agree with the returned result, also after a refused reading.
        EXPECT_EQ(gXdiConn.mIsValid, ok ? uTrue : uFalse);
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << c.line << "\n" << log;
        }
        if (ok && c.over.count("DB_REP_NAME")) {
            EXPECT_EQ(gXdiConn.mRepCnt, 2);
        }
    }

    ASSERT_TRUE(setupWith({{"DB_IP_VERSION", "ipv6"}, {"DB_HOST1", "::1"}, {"DB_HOST2", "::1"}}));
    EXPECT_EQ(gXdiConn.mConnScfg.mIpMode, bkIPvModeV6);

    // Without a replication: one slot, DB_HOST1.
    ASSERT_TRUE(setupWith({}, &log));
    EXPECT_EQ(gXdiConn.mRepCnt, 1);
    EXPECT_STREQ(gXdiConn.mConnScfg.mRepHost[0], "127.0.0.1");
    // Names and passwords come out in upper case: the store holds zove and userSecret1, the
    // settings hold ZOVE and USERSECRET1.
    EXPECT_STREQ(gXdiConn.mConnScfg.mUserId, "ZOVE");
    EXPECT_STREQ(gXdiConn.mConnScfg.mUserPasswd, "USERSECRET1");
    EXPECT_STREQ(gXdiConn.mConnScfg.mSysId, "SYSUSER");
    EXPECT_STREQ(gXdiConn.mConnScfg.mSysPasswd, "SYSSECRET2");
    EXPECT_EQ(gXdiConn.mConnScfg.mDbPort, 5000);

    // A second reading starts the replication list again.
    auto p = dbParams();
    p["DB_REP_NAME"] = "REP1";
    p["DB_REP_HOST1"] = "127.0.0.1";
    p["DB_REP_HOST2"] = "localhost";
    p["DB_REP_PORT"] = "5001";
    Store s(gKey++, p);
    ASSERT_TRUE(s.ok());
    freshConn();
    ASSERT_TRUE(gXdiConn.mSetup());
    // No freshConn between the two readings: if the second one appended to the list, the count
    // would be 4 instead of 2.
    ASSERT_TRUE(gXdiConn.mSetup());
    EXPECT_EQ(gXdiConn.mRepCnt, 2);
    EXPECT_STREQ(gXdiConn.mConnScfg.mRepHost[1], "localhost");
}

std::vector<std::string> gConnectHosts;
int                      gWaits = 0;
// Stands in for the pause between two connection attempts. The database of the first host comes
// into being only in the third pause, so the attempts before it must fail.
void                     waitAndMaybeStart()
{
    gWaits++;
    if (gWaits == 3)
        emsqlCtlCreateDb("127.0.0.1", 5000);
}

TEST(XdiConnTest, StartUpFailOver)
{
    Home  h;
    Store s(gKey++, dbParams());
    ASSERT_TRUE(s.ok());
    AllLog log;
    freshConn();
    gWaits = 0;
    xdiSetWaitFn(waitAndMaybeStart);
    emsqlCtlLogReset();
    // The settings haven't been read yet, so the connect has to read them itself. The attempts go
    // f2, f2, f1, f2, f1 with one wait after each failure. The file of f1 is created in the third
    // wait, after f1 was already tried, so f2 fails once more and the fifth attempt succeeds. That
    // makes five attempts and four waits.
    ASSERT_EQ(xdiDbConnect(uTrue), xdiRtn_SUCCESS);
    EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0);
    EXPECT_EQ(gWaits, 4);
    std::string f1 = emsqlCtlDbFile("127.0.0.1", 5000), f2 = emsqlCtlDbFile("localhost", 5000);
    std::vector<std::string> want = {f2, f2, f1, f2, f1};
    std::vector<std::string> got;
    for (auto& e : emsqlCtlLog())
        if (e.kind == ULP_STMT_CONNECT) {
            EXPECT_EQ(e.conn, "DB_C0");
            got.push_back(e.file);
        }
    EXPECT_EQ(got, want);
    // A successful connect ends by switching autocommit on, so the entry before the last is the
    // connect itself, with its option string.
    const EmsqlLogEnt& last = emsqlCtlLog().back();
    EXPECT_EQ(last.kind, ULP_STMT_AUTOCOMMIT);
    EXPECT_EQ(last.sqlinfo, 1);
    EXPECT_EQ(emsqlCtlLog()[emsqlCtlLog().size() - 2].sql,
              "DSN=127.0.0.1;CONNTYPE=1;PORT_NO=5000;TIMEOUT=1;CONNECTION_TIMEOUT=2");
    EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, XDI_CONN_OPEN);

    // Neither password in any log line or statement.
    std::string t = log.text();
    EXPECT_NE(t.find("CONNECT STR:DSN=127.0.0.1"), std::string::npos);
    // Both spellings are searched because the settings turn the stored passwords into upper case.
    for (const char* pw : {"USERSECRET1", "SYSSECRET2", "userSecret1", "sysSecret2"}) {
        EXPECT_EQ(t.find(pw), std::string::npos) << pw;
        for (auto& e : emsqlCtlLog())
            EXPECT_EQ(e.sql.find(pw), std::string::npos);
    }

    // Without iteration one attempt only.
    gXdiConn.mCloseConn();
    emsqlCtlSetDown("127.0.0.1", 5000, true);
    emsqlCtlLogReset();
    gWaits = 0;
    // Without iteration the host index stays at 0, which is the host just taken down, so the
    // single attempt fails and no wait follows.
    EXPECT_EQ(xdiDbConnect(uFalse), xdiRtn_SQL_ERROR);
    EXPECT_EQ(emsqlCtlLog().size(), 1u);
    EXPECT_EQ(gWaits, 0);
}

TEST(XdiConnTest, ReconnectAndReplicationConnections)
{
    Home h;
    freshConn();
    EXPECT_EQ(xdiDbReconnect(uFalse), xdiRtn_INVALID_VALUE) << "settings not read";
    auto p = dbParams();
    p["DB_REP_NAME"] = "REP1";
    p["DB_REP_HOST1"] = "127.0.0.1";
    p["DB_REP_HOST2"] = "localhost";
    p["DB_REP_PORT"] = "5001";
    Store s(gKey++, p);
    ASSERT_TRUE(s.ok());
    AllLog log;
    ASSERT_TRUE(emsqlCtlCreateDb("127.0.0.1", 5000));
    ASSERT_TRUE(emsqlCtlCreateDb("localhost", 5000));
    ASSERT_TRUE(gXdiConn.mSetup());
    gXdiConn.mConnScfg.mDbHostIdx = 1; // the first iterating attempt goes to DB_HOST1
    ASSERT_EQ(xdiDbConnect(uTrue), xdiRtn_SUCCESS);

    emsqlCtlLogReset();
    // An open connection is left alone: the call succeeds and sends nothing.
    EXPECT_EQ(xdiDbReconnect(uFalse), xdiRtn_SUCCESS);
    EXPECT_TRUE(emsqlCtlLog().empty());

    // The result is the number of open replication connections. The argument is the connection
    // mode: asking for another mode closes and reopens both connections, asking for the same mode
    // again sends nothing.
    EXPECT_EQ(gXdiConn.mEstablishRepConn(0), 2);
    emsqlCtlLogReset();
    EXPECT_EQ(gXdiConn.mEstablishRepConn(1), 2);
    int disc = 0, conn = 0;
    for (auto& e : emsqlCtlLog()) {
        disc += e.kind == ULP_STMT_DISCONNECT;
        conn += e.kind == ULP_STMT_CONNECT;
    }
    EXPECT_EQ(disc, 2);
    EXPECT_EQ(conn, 2);
    EXPECT_EQ(gXdiConn.mRepConn[0].mConnMode, 1);
    emsqlCtlLogReset();
    EXPECT_EQ(gXdiConn.mEstablishRepConn(1), 2);
    EXPECT_TRUE(emsqlCtlLog().empty());

    // Connection lost on the main host: closed, reconnect on request.
    emsqlCtlSetDown("127.0.0.1", 5000, true);
    // Reconnect goes by the recorded status and doesn't probe the host, so the loss goes unnoticed
    // until the connection is marked closed.
    EXPECT_EQ(xdiDbReconnect(uFalse), xdiRtn_SUCCESS) << "still marked open";
    gXdiConn.mCloseDbConn();
    EXPECT_EQ(xdiDbReconnect(uFalse), xdiRtn_SQL_ERROR);
    // Index 1 selects DB_HOST2, which is still up. Index 2 lies outside the two hosts and is
    // refused, leaving the index at 1.
    EXPECT_TRUE(xdiChgDbHost(1));
    EXPECT_EQ(xdiDbReconnect(uFalse), xdiRtn_SUCCESS);
    EXPECT_FALSE(xdiChgDbHost(2));
    // The start value 9 is no valid index, so reading 1 afterwards proves the call wrote it.
    xui16 idx = 9;
    EXPECT_TRUE(xdiGetDbHostIdx(&idx));
    EXPECT_EQ(idx, 1);

    std::string t = log.text();
    for (const char* pw : {"USERSECRET1", "SYSSECRET2"})
        EXPECT_EQ(t.find(pw), std::string::npos) << pw;
    // Disconnecting the main connection closes the replication connections as well.
    xdiDbDisconnect();
    EXPECT_EQ(gXdiConn.mRepConn[1].mConnStatus, XDI_CONN_CLOSED);
}

TEST(XdiConnTest, CloseByName)
{
    Home  h;
    Store s(gKey++, dbParams());
    ASSERT_TRUE(s.ok());
    freshConn();
    ASSERT_TRUE(emsqlCtlCreateDb("127.0.0.1", 5000));
    ASSERT_TRUE(gXdiConn.mSetup());
    ASSERT_EQ(gXdiConn.mRepCnt, 1);
    ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 1);
    emsqlCtlLogReset();
    // With one slot only REP_C0 exists, so REP_C1, the empty name and an unknown name match
    // nothing and must send nothing.
    gXdiConn.mCloseConn("REP_C1");
    gXdiConn.mCloseConn("");
    gXdiConn.mCloseConn("OTHER");
    EXPECT_TRUE(emsqlCtlLog().empty());
    EXPECT_EQ(gXdiConn.mRepConn[0].mConnStatus, XDI_CONN_OPEN);
    gXdiConn.mCloseConn("REP_C0");
    EXPECT_EQ(gXdiConn.mRepConn[0].mConnStatus, XDI_CONN_CLOSED);
    EXPECT_EQ(xdiDbConnect(nullptr, "h", 1, "u", "p", uFalse), xdiRtn_INVALID_VALUE);
}

TEST(XdiConnTest, ShadowWithoutConnection)
{
    // Before messaging and xdiConnectShadow nothing goes out.
    XdiTblMeta t{};
    strcpy(t.tblName, "T");
    t.rowSize = 8;
    t.colCnt = 1;
    XdiColMeta c{};
    c.colKey = XDI_COL_KEY_SHADOW;
    char row[8] = {};
    // The expected code depends on whether this process has messaging: without it the call reports
    // DISCONNECTED, with it but without a shadow connection CONN_ERROR.
    EXPECT_EQ(xdiInsertShadow(&t, 1, 1, row), g_IpcMsg == nullptr ? xdiRtn_DISCONNECTED : xdiRtn_CONN_ERROR);
    // Only one column record stands behind the pointer, so the count of 450 has to be refused
    // before the columns are walked.
    t.colCnt = 450;
    EXPECT_EQ(xdiCreateShadow(&t, &c), xdiRtn_INVALID_VALUE);
    // The column count is made valid again so that the row size alone causes the next refusal.
    t.colCnt = 1;
    t.rowSize = 64821;
    EXPECT_EQ(xdiUpdateShadow(&t, 1, 1, row), xdiRtn_INVALID_VALUE);
    EXPECT_STREQ(xdiCmd2Str(XDI_CMD_DELETE_SHADOW), "DELETE SHADOW");
    EXPECT_STREQ(xdiCmd2Str((XdiCmd)9), "");
}

} // namespace
