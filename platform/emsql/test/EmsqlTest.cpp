// The SQL runtime stand-in on real database files.
#include <gtest/gtest.h>

#include "EmsqlTestUtil.h"

using namespace emsqltest;

namespace {

TEST(EmsqlTest, StatementsAndResults)
{
    Home h;
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    ASSERT_EQ(connect("C", "db-1", 5000), 0);
    struct {
        const char* sql;
        int         code;
        const char* state;
    } cases[] = {
        {"CREATE TABLE T (A INTEGER PRIMARY KEY, B TEXT)", 0, "00000"},
        {"INSERT INTO T VALUES (1, 'x')", 0, "00000"},
        {"UPDATE T SET B = 'y' WHERE A = 2", 100, "02000"},
        {"DELETE FROM T WHERE A = 9", 100, "02000"},
        {"SELEC * FROM T", -1, "42000"},
        {"INSERT INTO NOPE VALUES (1)", -1, "42000"},
        {"INSERT INTO T VALUES (1, 'dup')", -1, "23000"},
        {"CREATE INDEX I1 ON T (B ) INDEXTYPE IS BTREE", 0, "00000"},
        {"CREATE INDEX I2 ON T (B ) INDEXTYPE IS ", -1, "42000"},
        {"CREATE INDEX I3 ON T (B ) INDEXTYPE IS HASH", -1, "42000"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, c.sql), c.code) << c.sql;
        EXPECT_EQ(state(), c.state) << c.sql;
    }
    EXPECT_NE(std::string(ulpGetSqlca()->sqlerrm.sqlerrmc), "");
    std::string file = emsqlCtlDbFile("db-1", 5000);
    EXPECT_EQ(cli(file, "SELECT name FROM sqlite_master WHERE name = 'I1'"), "I1");

    // Outside autocommit: rolled back leaves nothing, committed stays.
    EXPECT_EQ(run("C", ULP_STMT_AUTOCOMMIT, nullptr, 0), 0);
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (2, 'r')"), 0);
    EXPECT_EQ(run("C", ULP_STMT_COMMIT, nullptr, 2), 0);
    EXPECT_EQ(cli(file, "SELECT COUNT(*) FROM T WHERE A = 2"), "0");
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (3, 'c')"), 0);
    EXPECT_EQ(run("C", ULP_STMT_COMMIT, nullptr, 0), 0);
    EXPECT_EQ(cli(file, "SELECT COUNT(*) FROM T WHERE A = 3"), "1");
    // Back to autocommit: an open transaction is committed.
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (4, 'a')"), 0);
    EXPECT_EQ(run("C", ULP_STMT_AUTOCOMMIT, nullptr, 1), 0);
    EXPECT_EQ(cli(file, "SELECT COUNT(*) FROM T WHERE A = 4"), "1");
}

TEST(EmsqlTest, HostsComeAndGo)
{
    Home h;
    EXPECT_EQ(connect("C", "db-1", 5000), -1) << "no file yet";
    EXPECT_EQ(state(), "08001");
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    EXPECT_EQ(connect("C", "db-1", 5000, ""), -1) << "no user";
    ASSERT_EQ(connect("C", "db-1", 5000), 0);
    ASSERT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "CREATE TABLE T (A INTEGER)"), 0);

    emsqlCtlSetDown("db-1", 5000, true);
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (1)"), -1);
    EXPECT_EQ(state(), "08S01");
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (1)"), -1);
    EXPECT_EQ(state(), "08003");
    EXPECT_EQ(run("C", ULP_STMT_DISCONNECT), 0);
    EXPECT_EQ(connect("C", "db-1", 5000), -1);
    EXPECT_EQ(state(), "08001");
    emsqlCtlSetDown("db-1", 5000, false);
    EXPECT_EQ(connect("C", "db-1", 5000), 0);
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (1)"), 0);
    EXPECT_EQ(run("C", 99), -1);
    EXPECT_EQ(state(), "HYC00");

    // Host characters other than letters, digits, '.' and '-' become '_'.
    EXPECT_NE(emsqlCtlDbFile("a:b/c", 1).find("/a_b_c_1.db"), std::string::npos);
}

TEST(EmsqlTest, LogHoldsNoPassword)
{
    Home h;
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    emsqlCtlLogReset();
    ASSERT_EQ(connect("C", "db-1", 5000, "ZOVE", "TOPSECRET"), 0);
    run("C", ULP_STMT_EXEC_IMMEDIATE, "CREATE TABLE T (A INTEGER)");
    ASSERT_EQ(emsqlCtlLog().size(), 2u);
    const EmsqlLogEnt& e = emsqlCtlLog()[0];
    EXPECT_EQ(e.kind, ULP_STMT_CONNECT);
    EXPECT_EQ(e.conn, "C");
    EXPECT_EQ(e.file, emsqlCtlDbFile("db-1", 5000));
    EXPECT_EQ(e.sql, "DSN=db-1;CONNTYPE=1;PORT_NO=5000;TIMEOUT=1;CONNECTION_TIMEOUT=2");
    for (auto& l : emsqlCtlLog())
        EXPECT_EQ(l.sql.find("TOPSECRET"), std::string::npos);
}

} // namespace
