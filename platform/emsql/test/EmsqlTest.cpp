// The SQL runtime stand-in on real database files.
#include <gtest/gtest.h>

#include <cstring>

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

namespace {

ulpHostVar hv(void* p, int type, int inOut, int size = 0, int len = 0, int unsign = 0, void* ind = nullptr)
{
    ulpHostVar v;
    memset(&v, 0, sizeof(v));
    v.mHostVar = p;
    v.mHostInd = ind;
    v.mType = type;
    v.mInOut = inOut;
    v.mSizeof = size;
    v.mLen = len;
    v.mMaxlen = len;
    v.mUnsign = unsign;
    return v;
}

TEST(EmsqlTest, CursorsAndHostVariables)
{
    Home h;
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    ASSERT_EQ(connect("C", "db-1", 5000), 0);
    ASSERT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "CREATE TABLE T (A INTEGER, B INTEGER, V TEXT)"), 0);

    // EXECUTE USING: 32-bit, unsigned 16-bit and VARCHAR inputs.
    ASSERT_EQ(run("C", ULP_STMT_PREPARE, "INSERT INTO T VALUES (?, ?, ?)", 0, nullptr, 0, "S1"), 0);
    int32_t            a = -7;
    uint16_t           b = 65535;
    ulpVarchar<16>     v{};
    memcpy(v.arr, "abc", 3);
    v.len = 3;
    ulpHostVar in[3] = {hv(&a, ULP_HV_INT, 0, 4), hv(&b, ULP_HV_SHORT, 0, 2, 0, 1),
                        hv(&v, ULP_HV_VARCHAR, 0, 0, 16, 0, &v.len)};
    ASSERT_EQ(run("C", ULP_STMT_EXECUTE, nullptr, 0, in, 3, "S1"), 0);
    a = 8;
    v.len = -1; // NULL
    ASSERT_EQ(run("C", ULP_STMT_EXECUTE, nullptr, 0, in, 3, "S1"), 0);
    ASSERT_EQ(run("C", ULP_STMT_PREPARE, "UPDATE T SET B = 1 WHERE A = ?", 0, nullptr, 0, "S2"), 0);
    a = 99;
    EXPECT_EQ(run("C", ULP_STMT_EXECUTE, nullptr, 0, in, 1, "S2"), 100) << "no row touched";

    // PREPARE, DECLARE, OPEN, FETCH: the rows, then 100.
    ASSERT_EQ(run("C", ULP_STMT_PREPARE, "SELECT A, B, V FROM T ORDER BY A", 0, nullptr, 0, "S3"), 0);
    ASSERT_EQ(run("C", ULP_STMT_DECLARE, nullptr, 0, nullptr, 0, "S3", "K3"), 0);
    ASSERT_EQ(run("C", ULP_STMT_OPEN, nullptr, 0, nullptr, 0, "S3", "K3"), 0);
    // Re-preparing the name leaves the open cursor's rows alone.
    ASSERT_EQ(run("C", ULP_STMT_PREPARE, "SELECT 0, 0, 'other'", 0, nullptr, 0, "S3"), 0);
    int32_t        oa = 0;
    uint16_t       ob = 0;
    ulpVarchar<16> ov{};
    memcpy(ov.arr, "keep", 4);
    ulpHostVar out[3] = {hv(&oa, ULP_HV_INT, 1, 4), hv(&ob, ULP_HV_SHORT, 1, 2, 0, 1),
                         hv(&ov, ULP_HV_VARCHAR, 1, 0, 16, 0, &ov.len)};
    ASSERT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, out, 3, "S3", "K3"), 0);
    EXPECT_EQ(oa, -7);
    EXPECT_EQ(ob, 65535);
    EXPECT_EQ(ov.len, 3);
    EXPECT_EQ(std::string(ov.arr, 3), "abc");
    memcpy(ov.arr, "keep", 4);
    ASSERT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, out, 3, "S3", "K3"), 0);
    EXPECT_EQ(oa, 8);
    EXPECT_EQ(ov.len, -1) << "NULL";
    EXPECT_EQ(std::string(ov.arr, 4), "keep");
    EXPECT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, out, 3, "S3", "K3"), 100);
    EXPECT_EQ(run("C", ULP_STMT_CLOSE, nullptr, 0, nullptr, 0, "S3", "K3"), 0);
    EXPECT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, out, 3, "S3", "K3"), -1);

    // Direct statement: outputs first, then inputs; a text output cut to its buffer.
    ASSERT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (40, 0, '0123456789012345678901234567890123456789')"),
              0);
    char       small[16];
    int32_t    key = 40;
    ulpHostVar d[2] = {hv(small, ULP_HV_CHAR, 1, 0, 16), hv(&key, ULP_HV_INT, 0, 4)};
    EXPECT_EQ(run("C", ULP_STMT_DIRECT, "SELECT V FROM T WHERE A = ?", 0, d, 2), 1);
    EXPECT_EQ(state(), "01004");
    EXPECT_EQ(std::string(small), "012345678901234");
    // A VARCHAR output is cut the same way, its arr terminated within mMaxlen.
    ASSERT_EQ(run("C", ULP_STMT_PREPARE, "SELECT V FROM T WHERE A = 40", 0, nullptr, 0, "S4"), 0);
    ASSERT_EQ(run("C", ULP_STMT_DECLARE, nullptr, 0, nullptr, 0, "S4", "K4"), 0);
    ASSERT_EQ(run("C", ULP_STMT_OPEN, nullptr, 0, nullptr, 0, "S4", "K4"), 0);
    ulpVarchar<16> cv{};
    ulpHostVar     cout1[1] = {hv(&cv, ULP_HV_VARCHAR, 1, 0, 16, 0, &cv.len)};
    EXPECT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, cout1, 1, "S4", "K4"), 1);
    EXPECT_EQ(state(), "01004");
    EXPECT_EQ(cv.len, 15);
    EXPECT_EQ(std::string(cv.arr), "012345678901234");

    // A text input declared far longer than its buffer is read to its NUL.
    struct {
        char field[64];
        char guard[8];
    } owner{};
    strcpy(owner.field, "ZOVE");
    int32_t    cnt = -1;
    ulpHostVar o[2] = {hv(&cnt, ULP_HV_INT, 1, 4), hv(owner.field, ULP_HV_CHAR, 0, 0, 65001)};
    o[1].mIsDynAlloc = 1;
    EXPECT_EQ(run("C", ULP_STMT_DIRECT, "SELECT COUNT(*) FROM SYSTEM_.SYS_USERS_ WHERE USER_NAME = ?", 0, o, 2), 0);
    EXPECT_EQ(cnt, 1);
}

TEST(EmsqlTest, VendorCatalogue)
{
    Home h;
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    ASSERT_TRUE(emsqlCtlSetSignature("db-1", 5000, "SIG-1"));
    ASSERT_EQ(connect("C", "db-1", 5000), 0);
    char       sig[513] = {};
    ulpHostVar s = hv(sig, ULP_HV_CHAR, 1, 0, 513);
    EXPECT_EQ(run("C", ULP_STMT_DIRECT, "SELECT DB_SIGNATURE                 FROM V$DATABASE", 0, &s, 1), 0);
    EXPECT_STREQ(sig, "SIG-1");
    int32_t    cnt = -1;
    ulpHostVar c = hv(&cnt, ULP_HV_INT, 1, 4);
    EXPECT_EQ(run("C", ULP_STMT_DIRECT, "SELECT COUNT(*)             FROM DUAL", 0, &c, 1), 0);
    EXPECT_EQ(cnt, 1);

    const char* items = "SELECT COUNT(*) FROM SYSTEM_.SYS_REPL_ITEMS_";
    auto        itemCount = [&] {
        cnt = -1;
        run("C", ULP_STMT_DIRECT, items, 0, &c, 1);
        return cnt;
    };
    struct {
        const char* sql;
        int         code;
        int         items;
    } steps[] = {
        {"ALTER REPLICATION R1 ADD TABLE FROM U.T TO U.T", -1, 0}, // started until stopped
        {"ALTER REPLICATION R1 STOP", 0, 0},
        {"ALTER REPLICATION R1 ADD TABLE FROM U.T TO U.T", 0, 1},
        {"ALTER REPLICATION R1 ADD TABLE FROM U.T TO U.T", -1, 1},
        {"ALTER REPLICATION R1 START", 0, 1},
        {"ALTER REPLICATION R1 DROP TABLE FROM U.T TO U.T", -1, 1},
        {"ALTER REPLICATION R1 STOP", 0, 1},
        {"ALTER REPLICATION R1 DROP TABLE FROM U.T TO U.T", 0, 0},
        {"ALTER REPLICATION R1 DROP TABLE FROM U.T TO U.T", -1, 0},
        {"ALTER REPLICATION R1 FROB", -1, 0},
    };
    for (auto& st : steps) {
        EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, st.sql), st.code) << st.sql;
        EXPECT_EQ(itemCount(), st.items) << st.sql;
    }
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "ALTER SESSION SET QUERY_TIMEOUT = 30"), 0);
    EXPECT_EQ(emsqlCtlQueryTimeout("C"), 30);
}

} // namespace
