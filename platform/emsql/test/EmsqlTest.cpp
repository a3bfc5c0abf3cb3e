// The SQL runtime stand-in on real database files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "EmsqlTestUtil.h"

using namespace emsqltest;

namespace {

// The cases run in order on one table: row 1 must exist before the duplicate insert can fail, and
// the index statements need column B. The expected results separate three outcomes: 0 for done,
// 100 with 02000 when no row matched, and -1 with a state naming the kind of error.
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
    // Code and state are compared right after each run, because the next statement replaces them.
    // The SQL text is streamed out so that a failure names its case.
    for (auto& c : cases) {
        EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, c.sql), c.code) << c.sql;
        EXPECT_EQ(state(), c.state) << c.sql;
    }
    // This relies on the last case in the table being a refused statement; a successful one placed
    // after it would leave no error text to look for.
    EXPECT_NE(std::string(ulpGetSqlca()->sqlerrm.sqlerrmc), "");
    std::string file = emsqlCtlDbFile("db-1", 5000);
    // SQLite has no INDEXTYPE clause, so finding I1 in the file shows that the BTREE form was
    // accepted and turned into an index SQLite can hold.
    EXPECT_EQ(cli(file, "SELECT name FROM sqlite_master WHERE name = 'I1'"), "I1");

    // Outside autocommit: rolled back leaves nothing, committed stays.
    EXPECT_EQ(run("C", ULP_STMT_AUTOCOMMIT, nullptr, 0), 0);
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (2, 'r')"), 0);
    // The number passed with COMMIT picks the ending: 2 rolls back, so row 2 is gone, while the 0
    // used below for row 3 commits.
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

// The connection name C is reused throughout: it fails before the file exists, works, is cut off
// by the host going down, and works again once the host is back.
TEST(EmsqlTest, HostsComeAndGo)
{
    Home h;
    EXPECT_EQ(connect("C", "db-1", 5000), -1) << "no file yet";
    EXPECT_EQ(state(), "08001");
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    EXPECT_EQ(connect("C", "db-1", 5000, ""), -1) << "no user";
    ASSERT_EQ(connect("C", "db-1", 5000), 0);
    ASSERT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "CREATE TABLE T (A INTEGER)"), 0);

    // The first statement after the host goes down reports the lost link as 08S01. The second
    // finds no connection left and gets 08003. DISCONNECT still returns 0, and a new connect is
    // refused with 08001 for as long as the host is down.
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
    // Table T was created before the outage, so this insert also shows that taking the host down
    // and up keeps the data.
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (1)"), 0);
    // A statement type the runtime does not know is refused even on a live connection, with the
    // state for an unsupported feature.
    EXPECT_EQ(run("C", 99), -1);
    EXPECT_EQ(state(), "HYC00");

    // Host characters other than letters, digits, '.' and '-' become '_'.
    EXPECT_NE(emsqlCtlDbFile("a:b/c", 1).find("/a_b_c_1.db"), std::string::npos);
}

TEST(EmsqlTest, LogHoldsNoPassword)
{
    Home h;
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    // Resetting the log makes the connect entry number 0 and the CREATE TABLE entry number 1,
    // which the size check and the index below depend on.
    emsqlCtlLogReset();
    ASSERT_EQ(connect("C", "db-1", 5000, "ZOVE", "TOPSECRET"), 0);
    run("C", ULP_STMT_EXEC_IMMEDIATE, "CREATE TABLE T (A INTEGER)");
    ASSERT_EQ(emsqlCtlLog().size(), 2u);
    const EmsqlLogEnt& e = emsqlCtlLog()[0];
    EXPECT_EQ(e.kind, ULP_STMT_CONNECT);
    EXPECT_EQ(e.conn, "C");
    EXPECT_EQ(e.file, emsqlCtlDbFile("db-1", 5000));
    // The logged connect text carries host, port and timeouts but neither user nor password. The
    // loop below then checks the text of both entries for the password.
    EXPECT_EQ(e.sql, "DSN=db-1;CONNTYPE=1;PORT_NO=5000;TIMEOUT=1;CONNECTION_TIMEOUT=2");
    for (auto& l : emsqlCtlLog())
        EXPECT_EQ(l.sql.find("TOPSECRET"), std::string::npos);
}

} // namespace

namespace {

// Builds one host variable descriptor. inOut is 0 for an input and 1 for an output; integers give
// their byte size in size, texts their buffer length in len, which also becomes mMaxlen. For a
// VARCHAR, ind points at its len member. Only addresses are kept, so the variables must outlive
// every run that uses the descriptor.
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
    // 65535 sets all sixteen bits, so it survives the round trip only if the unsigned flag is
    // honoured both on binding and on fetching; read as signed it would be -1.
    uint16_t           b = 65535;
    ulpVarchar<16>     v{};
    memcpy(v.arr, "abc", 3);
    v.len = 3;
    ulpHostVar in[3] = {hv(&a, ULP_HV_INT, 0, 4), hv(&b, ULP_HV_SHORT, 0, 2, 0, 1),
                        hv(&v, ULP_HV_VARCHAR, 0, 0, 16, 0, &v.len)};
    ASSERT_EQ(run("C", ULP_STMT_EXECUTE, nullptr, 0, in, 3, "S1"), 0);
    // The descriptors point at a and v, so changing the variables is enough for the next EXECUTE;
    // the array is not rebuilt.
    a = 8;
    v.len = -1; // NULL
    ASSERT_EQ(run("C", ULP_STMT_EXECUTE, nullptr, 0, in, 3, "S1"), 0);
    ASSERT_EQ(run("C", ULP_STMT_PREPARE, "UPDATE T SET B = 1 WHERE A = ?", 0, nullptr, 0, "S2"), 0);
    a = 99;
    // Only the first descriptor is passed, since S2 has one parameter. With a at 99 no row
    // matches, and the result is 100 rather than 0.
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
    // ORDER BY A puts -7 before 8. Had the cursor followed the new text of S3, this fetch would
    // give 0 instead.
    ASSERT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, out, 3, "S3", "K3"), 0);
    EXPECT_EQ(oa, -7);
    EXPECT_EQ(ob, 65535);
    EXPECT_EQ(ov.len, 3);
    EXPECT_EQ(std::string(ov.arr, 3), "abc");
    // The first fetch overwrote the buffer, so it is filled again. Fetching NULL must set only the
    // length to -1 and leave these bytes as they are.
    memcpy(ov.arr, "keep", 4);
    ASSERT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, out, 3, "S3", "K3"), 0);
    EXPECT_EQ(oa, 8);
    EXPECT_EQ(ov.len, -1) << "NULL";
    EXPECT_EQ(std::string(ov.arr, 4), "keep");
    EXPECT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, out, 3, "S3", "K3"), 100);
    EXPECT_EQ(run("C", ULP_STMT_CLOSE, nullptr, 0, nullptr, 0, "S3", "K3"), 0);
    // After CLOSE a fetch is an error, -1, and not the 100 that marks the end of the rows.
    EXPECT_EQ(run("C", ULP_STMT_FETCH, nullptr, 0, out, 3, "S3", "K3"), -1);

    // Direct statement: outputs first, then inputs; a text output cut to its buffer.
    ASSERT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (40, 0, '0123456789012345678901234567890123456789')"),
              0);
    char       small[16];
    int32_t    key = 40;
    ulpHostVar d[2] = {hv(small, ULP_HV_CHAR, 1, 0, 16), hv(&key, ULP_HV_INT, 0, 4)};
    // The column holds 40 characters and the buffer 16, so 15 characters and a NUL are returned.
    // Cutting is a warning: code 1 with state 01004, not a failure.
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
    // The length reports what was stored in arr, 15, not the 40 characters of the column.
    EXPECT_EQ(cv.len, 15);
    EXPECT_EQ(std::string(cv.arr), "012345678901234");

    // A text input declared far longer than its buffer is read to its NUL.
    struct {
        char field[64];
        char guard[8];
    } owner{};
    strcpy(owner.field, "ZOVE");
    int32_t    cnt = -1;
    // The declared length of 65001 exceeds the whole struct, so a read that trusted it would run
    // past guard. Only the four characters before the NUL may take part in the comparison.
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
    // The run of blanks inside the statement is deliberate input: the catalogue queries here must
    // be recognised whatever their spacing.
    EXPECT_EQ(run("C", ULP_STMT_DIRECT, "SELECT DB_SIGNATURE                 FROM V$DATABASE", 0, &s, 1), 0);
    EXPECT_STREQ(sig, "SIG-1");
    int32_t    cnt = -1;
    ulpHostVar c = hv(&cnt, ULP_HV_INT, 1, 4);
    EXPECT_EQ(run("C", ULP_STMT_DIRECT, "SELECT COUNT(*)             FROM DUAL", 0, &c, 1), 0);
    EXPECT_EQ(cnt, 1);

    const char* items = "SELECT COUNT(*) FROM SYSTEM_.SYS_REPL_ITEMS_";
    auto        itemCount = [&] {
        // Resetting to -1 keeps a failed query from passing off the previous count as the current
        // one.
        cnt = -1;
        run("C", ULP_STMT_DIRECT, items, 0, &c, 1);
        return cnt;
    };
    // Each step starts from the state the one before left, so the order matters. items is the
    // count expected after the step, also when the step is refused. Tables can be added or dropped
    // only while R1 is stopped, and adding one twice or dropping an absent one fails without
    // changing the count.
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
    // The timeout is asked for by connection name, as the session statement was run on C.
    EXPECT_EQ(emsqlCtlQueryTimeout("C"), 30);
}

// Writes are held to the declared columns as a server holds them: a text
// wider than its VARCHAR or a non-integer in an INTEGER column is refused and
// never stored; rows stored before (by another writer) can still be mended.
TEST(EmsqlTest, ColumnWidthsAndIntegersEnforcedOnWrite)
{
    Home h;
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    std::string file = emsqlCtlDbFile("db-1", 5000);
    ASSERT_EQ(connect("C", "db-1", 5000), 0);
    ASSERT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE,
                  "CREATE TABLE T (K INTEGER, V VARCHAR(4) NULL, N NUMERIC(3), X TEXT, "
                  "CONSTRAINT T_PK PRIMARY KEY (K))"),
              0);
    // Widths count bytes, not characters: three two-byte letters make six and do not fit
    // VARCHAR(4). The last case creates a table and fills it in one call, so the new table's
    // columns must be guarded before the second statement runs.
    struct {
        const char* sql;
        int         code;
        const char* state;
    } cases[] = {
        {"INSERT INTO T VALUES (1, 'abcd', 1, 'any length at all')", 0, "00000"},
        {"INSERT INTO T VALUES (2, 'abcde', 1, '')", -1, "22001"},
        {"INSERT INTO T VALUES (3, 12345, 1, '')", -1, "22001"},           // stored as a text of five
        {"INSERT INTO T VALUES (4, '\xc3\xa9\xc3\xa9\xc3\xa9', 1, '')", -1, "22001"}, // six bytes
        {"INSERT INTO T VALUES (5, NULL, 1, '')", 0, "00000"},
        {"INSERT INTO T VALUES ('x', 'a', 1, '')", -1, "22018"},
        {"INSERT INTO T VALUES (7.5, 'a', 1, '')", -1, "22018"},
        {"INSERT INTO T VALUES ('8', 'a', 1, '')", 0, "00000"},            // the text of an integer is one
        {"UPDATE T SET V = 'abcde' WHERE K = 1", -1, "22001"},
        {"UPDATE T SET K = 'y' WHERE K = 1", -1, "22018"},
        {"UPDATE T SET V = 'wxyz' WHERE K = 1", 0, "00000"},
        {"CREATE TABLE U (A VARCHAR(2)); INSERT INTO U VALUES ('abc')", -1, "22001"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, c.sql), c.code) << c.sql;
        EXPECT_EQ(state(), c.state) << c.sql;
    }
    // The message belongs to the last case and names table, column and declared type, so that case
    // must stay at the end.
    EXPECT_NE(std::string(ulpGetSqlca()->sqlerrm.sqlerrmc).find("value too long for column U.A VARCHAR(2)"),
              std::string::npos)
        << ulpGetSqlca()->sqlerrm.sqlerrmc;
    // IFNULL is needed because joining a NULL to a text gives NULL in SQLite. Only keys 1, 5 and 8
    // were accepted, and row 1 holds the value of its one successful update.
    EXPECT_EQ(cli(file, "SELECT K || ':' || IFNULL(V, '-') FROM T ORDER BY K"), "1:wxyz\n5:-\n8:a");
    // A count of 0, rather than an error about a missing table, shows that CREATE TABLE took
    // effect although the insert after it was refused.
    EXPECT_EQ(cli(file, "SELECT COUNT(*) FROM U"), "0");

    // Bound inputs are held the same way.
    ASSERT_EQ(run("C", ULP_STMT_PREPARE, "INSERT INTO T (K, V) VALUES (?, ?)", 0, nullptr, 0, "S1"), 0);
    int32_t        k = 9;
    ulpVarchar<16> v{};
    memcpy(v.arr, "12345", 5);
    v.len = 5;
    ulpHostVar in[2] = {hv(&k, ULP_HV_INT, 0, 4), hv(&v, ULP_HV_VARCHAR, 0, 0, 16, 0, &v.len)};
    EXPECT_EQ(run("C", ULP_STMT_EXECUTE, nullptr, 0, in, 2, "S1"), -1);
    EXPECT_EQ(state(), "22001");
    // The bytes in arr stay the same; the shorter length alone makes the value '1234', which fits.
    // Key 9 is still free because the refused insert stored nothing.
    v.len = 4;
    EXPECT_EQ(run("C", ULP_STMT_EXECUTE, nullptr, 0, in, 2, "S1"), 0);

    // A table another client makes later is held too.
    ASSERT_EQ(cli(file, "CREATE TABLE W (A VARCHAR(3), B INT)"), "");
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO W VALUES ('abcd', 1)"), -1);
    EXPECT_EQ(state(), "22001");

    // A row stored around the runtime: its other columns can change, and the
    // long one can be mended, not made longer.
    ASSERT_EQ(cli(file, "INSERT INTO T VALUES (20, 'too long', 1, '')"), "");
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "UPDATE T SET N = 2 WHERE K = 20"), 0);
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "UPDATE T SET V = 'longer still' WHERE K = 20"), -1);
    EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "UPDATE T SET V = 'ok' WHERE K = 20"), 0);

    // The guards of a new connection made inside a transaction that is
    // rolled back still hold after it.
    ASSERT_EQ(connect("D", "db-1", 5000), 0);
    // Autocommit has to be off before D makes its first change, so that whatever that change sets
    // up falls inside the transaction rolled back two lines below.
    EXPECT_EQ(run("D", ULP_STMT_AUTOCOMMIT, nullptr, 0), 0);
    EXPECT_EQ(run("D", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T (K, V) VALUES (30, 'a')"), 0);
    EXPECT_EQ(run("D", ULP_STMT_COMMIT, nullptr, 2), 0);
    EXPECT_EQ(run("D", ULP_STMT_AUTOCOMMIT, nullptr, 1), 0);
    EXPECT_EQ(run("D", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T (K, V) VALUES (31, 'abcde')"), -1);
    EXPECT_EQ(state(), "22001");
    // Key 30 was rolled back and key 31 refused, so neither may be in the file.
    EXPECT_EQ(cli(file, "SELECT COUNT(*) FROM T WHERE K >= 30"), "0");
}

// Another client's write lock on the file.
struct Holder {
    sqlite3* db = nullptr;
    explicit Holder(const std::string& file)
    {
        // Without the create flag, a wrong path gives an error instead of a new empty database.
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // Its commit waits for the waiting side's read lock, however long.
        sqlite3_busy_timeout(db, 600000);
    }
    // Closing also rolls back a transaction still open, so a test that returns early does not
    // leave the file locked.
    ~Holder() { sqlite3_close_v2(db); }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// Sets the busy timeout variable for one scope, or unsets it when given null. Create it before
// connecting, as the tests do, so that the connection picks the value up. The destructor also
// removes the busy hook, whose argument would otherwise outlast the scope it was set for.
struct BusyEnv {
    explicit BusyEnv(const char* v)
    {
        if (v != nullptr)
            setenv("EMSQL_BUSY_TIMEOUT_MS", v, 1);
        else
            unsetenv("EMSQL_BUSY_TIMEOUT_MS");
    }
    ~BusyEnv()
    {
        unsetenv("EMSQL_BUSY_TIMEOUT_MS");
        emsqlCtlSetBusyHook(nullptr, nullptr);
    }
};

TEST(EmsqlTest, BusyTimeoutSetting)
{
    Home h;
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    // Only a whole, non-negative number in range counts, and 0 is a valid setting. Signs, trailing
    // letters and a value too large for 32 bits all fall back to 5000.
    struct {
        const char* value;
        int         ms;
    } cases[] = {{nullptr, 5000}, {"250", 250}, {"0", 0}, {"x", 5000}, {"-5", 5000}, {"12ms", 5000},
                 {"99999999999", 5000}};
    for (auto& c : cases) {
        BusyEnv env(c.value);
        // Connecting again under the same name is what makes C take the new value in each round.
        ASSERT_EQ(connect("C", "db-1", 5000), 0);
        EXPECT_EQ(emsqlCtlBusyTimeout("C"), c.ms) << (c.value != nullptr ? c.value : "unset");
    }
}

// A change that meets another client's write lock waits for it, and fails
// with 40001 only once the timeout is spent.
TEST(EmsqlTest, ChangeWaitsForAnotherClientsLock)
{
    Home h;
    ASSERT_TRUE(emsqlCtlCreateDb("db-1", 5000));
    std::string file = emsqlCtlDbFile("db-1", 5000);
    ASSERT_EQ(cli(file, "CREATE TABLE T (A INTEGER)"), "");

    // Lets the test thread see that the change is really waiting. n counts hook calls and done
    // marks that the change has returned; while the thread runs, both are touched only under m.
    struct Waits {
        std::mutex              m;
        std::condition_variable cv;
        int                     n = 0;
        bool                    done = false;
        // Static, so that it can be passed as a plain function pointer; the object arrives through
        // arg.
        static void hook(void* arg)
        {
            auto*                       w = static_cast<Waits*>(arg);
            std::lock_guard<std::mutex> g(w->m);
            w->n++;
            w->cv.notify_all();
        }
    } waits;

    {
        // Long enough for any machine: the lock goes when the change waits.
        BusyEnv env("600000");
        emsqlCtlSetBusyHook(Waits::hook, &waits);
        ASSERT_EQ(connect("C", "db-1", 5000), 0);
        Holder other(file);
        // BEGIN IMMEDIATE takes the write lock at once, so it is already held before the change
        // thread starts.
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO T VALUES (1)"));
        int         code = 99;
        std::string st;
        // From here to the join only EXPECT may be used: an ASSERT would return with the thread
        // still joinable, and its destructor would end the program.
        std::thread change([&] {
            code = run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (2)");
            st = state();
            std::lock_guard<std::mutex> g(waits.m);
            // Set even if the change never had to wait, so that the test thread wakes at once
            // instead of sitting out its 60 seconds.
            waits.done = true;
            waits.cv.notify_all();
        });
        bool waited;
        {
            std::unique_lock<std::mutex> g(waits.m);
            waits.cv.wait_for(g, std::chrono::seconds(60), [&] { return waits.n > 0 || waits.done; });
            // Recorded before the lock is released, so that it tells whether the change met the
            // lock while it was held.
            waited = waits.n > 0;
        }
        EXPECT_TRUE(other.exec("COMMIT"));
        change.join();
        EXPECT_TRUE(waited);
        // code and st are written by the other thread without a lock; the join above makes reading
        // them here sound.
        EXPECT_EQ(code, 0) << st;
        EXPECT_EQ(cli(file, "SELECT COUNT(*) FROM T"), "2");
    }
    {
        // A lock that is never released: refused once the short timeout is spent.
        BusyEnv env("20");
        // The first block left its own count behind; without the reset the check for more than 0
        // waits would prove nothing.
        waits.n = 0;
        emsqlCtlSetBusyHook(Waits::hook, &waits);
        ASSERT_EQ(connect("C", "db-1", 5000), 0);
        Holder other(file);
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO T VALUES (3)"));
        EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (4)"), -1);
        EXPECT_EQ(state(), "40001");
        EXPECT_GT(waits.n, 0);
        // Inside a transaction the refusal ends it: the next change opens a new one.
        EXPECT_EQ(run("C", ULP_STMT_AUTOCOMMIT, nullptr, 0), 0);
        EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (5)"), -1);
        EXPECT_EQ(state(), "40001");
        EXPECT_TRUE(other.exec("COMMIT"));
        // This works without an explicit rollback only because the refusal above closed C's
        // transaction.
        EXPECT_EQ(run("C", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO T VALUES (6)"), 0);
        EXPECT_EQ(run("C", ULP_STMT_COMMIT, nullptr, 0), 0);
        // Rows 1 and 2 come from the first block, 3 from the other client and 6 from the last
        // insert; the refused 4 and 5 are absent. The inner ORDER BY fixes the order of the joined
        // text.
        EXPECT_EQ(cli(file, "SELECT GROUP_CONCAT(A) FROM (SELECT A FROM T ORDER BY A)"), "1,2,3,6");
    }
}

} // namespace
