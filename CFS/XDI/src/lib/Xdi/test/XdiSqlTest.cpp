// SQL helpers of the database layer over real database files, the text
// builder and the code texts.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>

#include "CFS/XDI/Xdi/XdiSql.h"
#include "CFS/XDI/Xdi/XdiString.h"
#include "EmsqlTestUtil.h"
#include "XdiTestUtil.h"

using namespace xditest;
using emsqltest::cli;
using emsqltest::Home;

namespace {

// Starts well away from the keys of the connection tests, so the two sets of stores don't meet on
// the same shared memory key.
key_t gKey = 0x5D400001;

// A process with settings read and DB_C0 open on DB_HOST1 ("127.0.0.1").
struct Db {
    // The order of the members matters: they are built from top to bottom and destroyed in
    // reverse. The destructor body disconnects before any of them goes, so the store and the log
    // capture still exist at that moment.
    Home   home;
    Store  store;
    AllLog log;
    std::string f1 = emsqlCtlDbFile("127.0.0.1", 5000);
    std::string f2 = emsqlCtlDbFile("localhost", 5000);

    // With rep set, the store also names a replication over both hosts, which gives two
    // replication slots instead of one.
    explicit Db(bool rep = false) : store(gKey++, params(rep))
    {
        emsqlCtlReset();
        gXdiConn = XdiConn();
        gAutoCommitFlag = uTrue;
        EXPECT_TRUE(store.ok());
        EXPECT_TRUE(emsqlCtlCreateDb("127.0.0.1", 5000));
        EXPECT_TRUE(emsqlCtlCreateDb("localhost", 5000));
        // The iterating connect moves on from the current index, so starting at 1 makes DB_HOST1
        // the first host tried. The index must then read 0.
        gXdiConn.mConnScfg.mDbHostIdx = 1;
        EXPECT_EQ(xdiDbConnect(uTrue), xdiRtn_SUCCESS);
        EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0);
        // The table is created through DB_C0 and therefore only in the file of the first host.
        // Clearing the log afterwards lets a test count just its own statements.
        EXPECT_EQ(xdiDbSQLExecuteText("CREATE TABLE T (A INTEGER PRIMARY KEY, N TEXT)"), xdiRtn_SUCCESS);
        emsqlCtlLogReset();
    }
    ~Db() { xdiDbDisconnect(); }
    // Static because it runs in the initializer list, before the object is complete.
    static std::map<std::string, std::string> params(bool rep)
    {
        auto p = dbParams();
        if (rep) {
            p["DB_REP_NAME"] = "REP1";
            p["DB_REP_HOST1"] = "127.0.0.1";
            p["DB_REP_HOST2"] = "localhost";
            p["DB_REP_PORT"] = "5001";
        }
        return p;
    }
    size_t sent() const { return emsqlCtlLog().size(); }
};

// Runs the same statements over the default and a named connection and checks that both follow one
// rule: done, no row touched, SQL error, or connection lost. Only a lost connection closes the
// connection.
TEST(XdiSqlTest, ResultRule)
{
    Db db;
    ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 1); // REP_C0 on the same host
    struct {
        bool        named;
        const char* sql;
        XdiRtn      want;
    } cases[] = {
        {false, "INSERT INTO T VALUES (1, 'a')", xdiRtn_SUCCESS},
        {true, "INSERT INTO T VALUES (2, 'b')", xdiRtn_SUCCESS},
        {false, "UPDATE T SET N = 'x' WHERE A = 99", xdiRtn_NO_DATA},
        {true, "UPDATE T SET N = 'x' WHERE A = 99", xdiRtn_NO_DATA},
        {false, "SELEC 1", xdiRtn_SQL_ERROR},
        {true, "SELEC 1", xdiRtn_SQL_ERROR},
    };
    for (auto& c : cases) {
        emsqlCtlLogReset();
        XdiRtn r = c.named ? xdiDbSQLExecuteText("REP_C0", c.sql) : xdiDbSQLExecuteText(c.sql);
        EXPECT_EQ(r, c.want) << c.sql;
        // Two entries for one statement: the autocommit setting is sent first on the same
        // connection, then the statement itself. The size is asserted before the entries are
        // indexed.
        ASSERT_EQ(emsqlCtlLog().size(), 2u);
        EXPECT_EQ(emsqlCtlLog()[0].kind, ULP_STMT_AUTOCOMMIT);
        EXPECT_EQ(emsqlCtlLog()[0].sqlinfo, 1);
        EXPECT_EQ(emsqlCtlLog()[0].conn, c.named ? "REP_C0" : "DB_C0");
        EXPECT_EQ(std::string(pConnName), c.named ? "REP_C0" : "DB_C0");
    }
    EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, XDI_CONN_OPEN) << "a syntax error leaves it open";
    EXPECT_EQ(xdiDbGetCountText("T", 0, "N = 'nope'"), 0);
    // Counts report failures as negative numbers: -4 for an SQL error, -5 for a text that is too
    // long, -6 for a missing or lost connection. Zero is a valid count.
    EXPECT_EQ(xdiDbGetCountText("NOPE", 0, ""), -4);
    EXPECT_EQ(xdiDbGetCountText("REP_C0", "NOPE", 0, ""), -4);

    // The host goes away: DISCONNECTED, the connection closed; then refused
    // without reaching the runtime.
    emsqlCtlSetDown("127.0.0.1", 5000, true);
    // The connection is still marked open here, so the statement itself discovers the loss. REP_C0
    // and DB_C0 are closed separately, each by its own failed statement.
    EXPECT_EQ(xdiDbSQLExecuteText("REP_C0", "INSERT INTO T VALUES (3, 'c')"), xdiRtn_DISCONNECTED);
    EXPECT_EQ(gXdiConn.mRepConn[0].mConnStatus, XDI_CONN_CLOSED);
    EXPECT_EQ(xdiDbSQLExecuteText("INSERT INTO T VALUES (3, 'c')"), xdiRtn_DISCONNECTED);
    EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, XDI_CONN_CLOSED);
    EXPECT_TRUE(db.log.has("CLOSE DB CONNECT: conn(DB_C0) status(1->0)"));
    emsqlCtlLogReset();
    EXPECT_EQ(xdiDbSQLExecuteText("INSERT INTO T VALUES (4, 'd')"), xdiRtn_DISCONNECTED);
    EXPECT_EQ(xdiDbGetCount("T", 0, "A = %d", 1), -6);
    EXPECT_TRUE(emsqlCtlLog().empty());
    EXPECT_TRUE(db.log.has("CONNECTION NOT EXIST ERROR: SQL(INSERT INTO T VALUES (4, 'd'))"));

    // A count on a connection whose host went: -6 and closed.
    emsqlCtlSetDown("127.0.0.1", 5000, false);
    // The slot was closed by the failed insert, so it has to be opened again before the count can
    // find the host gone by itself.
    ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 1);
    emsqlCtlSetDown("127.0.0.1", 5000, true);
    EXPECT_EQ(xdiDbGetCountText("REP_C0", "T", 0, ""), -6);
    EXPECT_EQ(gXdiConn.mRepConn[0].mConnStatus, XDI_CONN_CLOSED);
}

TEST(XdiSqlTest, CountTexts)
{
    Db db;
    ASSERT_EQ(xdiDbSQLExecuteText("CREATE TABLE T_3 (A INTEGER)"), xdiRtn_SUCCESS);
    // Two rows hold 1 and one holds 2, so the condition A = 1 gives 2 and no condition gives 3.
    ASSERT_EQ(xdiDbSQLExecuteText("INSERT INTO T_3 VALUES (1), (1), (2)"), xdiRtn_SUCCESS);
    ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 1);
    struct {
        bool        named;
        const char* table;
        xui32       vcid;
        const char* cond;
        const char* text;
        xi32        count;
    } cases[] = {
        {false, "T", 0, "", "SELECT COUNT(*) FROM T", 0},
        {false, "T", 3, "A = 1", "SELECT COUNT(*) FROM T_3 WHERE A = 1", 2},
        {true, "T", 3, "", "SELECT COUNT(*) FROM T_3", 3},
    };
    // A vcid other than 0 is appended to the table name, T with 3 becoming T_3, while 0 leaves the
    // name as it is. An empty condition drops the WHERE clause altogether.
    for (auto& c : cases) {
        emsqlCtlLogReset();
        xi32 n = c.named ? xdiDbGetCount("REP_C0", c.table, c.vcid, "%s", c.cond)
                         : xdiDbGetCount(c.table, c.vcid, "%s", c.cond);
        EXPECT_EQ(n, c.count) << c.text;
        const auto& l = emsqlCtlLog();
        ASSERT_EQ(l.size(), 5u);
        // A count runs through a cursor, and its five steps must come in this order. The default
        // connection and a named one use different statement and cursor names.
        int kinds[5] = {ULP_STMT_PREPARE, ULP_STMT_DECLARE, ULP_STMT_OPEN, ULP_STMT_FETCH, ULP_STMT_CLOSE};
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(l[i].kind, kinds[i]);
            EXPECT_EQ(l[i].stmtName, c.named ? "S" : "STMT_COUNT");
        }
        EXPECT_EQ(l[0].sql, c.text);
        EXPECT_EQ(l[3].curName, c.named ? "C" : "CUR_COUNT");
    }
}

TEST(XdiSqlTest, ExistenceConnectionAndSignature)
{
    // Has to come before Db is built, because Db reads the settings and connects. Without
    // settings, a named connection is an invalid value, while a null name reports a missing
    // connection.
    gXdiConn = XdiConn();
    EXPECT_EQ(xdiDbExistTable("REP_C0", "T", 0), xdiRtn_INVALID_VALUE) << "settings not read";
    EXPECT_EQ(xdiDbExistTable(nullptr, "T", 0), xdiRtn_DISCONNECTED);
    Db db;
    ASSERT_EQ(xdiDbSQLExecuteText("CREATE TABLE R_X_7 (A INTEGER)"), xdiRtn_SUCCESS);
    EXPECT_EQ(xdiDbExistTable("T", 0), xdiRtn_EXIST);
    EXPECT_EQ(xdiDbExistTable("R_X", 7), xdiRtn_EXIST);
    // Only R_X_7 was created, so vcid 8 asks for R_X_8 and finds nothing.
    EXPECT_EQ(xdiDbExistRepTable("R_X", 8), xdiRtn_NOT_EXIST);
    ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 1);
    EXPECT_EQ(xdiDbExistTable("REP_C0", "T", 0), xdiRtn_EXIST);
    emsqlCtlLogReset();
    // 39 letters plus _1 make 41 characters, and the name is refused before anything is sent.
    EXPECT_EQ(xdiDbExistTable(std::string(39, 'L').c_str(), 1), xdiRtn_INVALID_VALUE) << "41 with the suffix";
    EXPECT_TRUE(emsqlCtlLog().empty());
    EXPECT_EQ(xdiDbNormal(), xdiRtn_SUCCESS);

    // The caller's buffer holds exactly 512 bytes: a signature of 600 is cut to 512 with no
    // terminator, a shorter one is filled up with zero bytes.
    ASSERT_TRUE(emsqlCtlSetSignature("127.0.0.1", 5000, std::string(600, 'S').c_str()));
    char sig[512];
    // Filling with z first makes any byte the call leaves unwritten visible. The comparisons give
    // a length because the text may have no terminator.
    memset(sig, 'z', sizeof(sig));
    ASSERT_EQ(xdiDbDbSgntr(sig), xdiRtn_SUCCESS);
    EXPECT_EQ(std::string(sig, 512), std::string(512, 'S'));
    ASSERT_TRUE(emsqlCtlSetSignature("127.0.0.1", 5000, "short"));
    memset(sig, 'z', sizeof(sig));
    ASSERT_EQ(xdiDbDbSgntr(sig), xdiRtn_SUCCESS);
    EXPECT_EQ(std::string(sig, 5), "short");
    EXPECT_EQ(std::string(sig + 5, 507), std::string(507, '\0'));
}

TEST(XdiSqlTest, Transactions)
{
    Db db;
    // Outside a transaction, commit and rollback are refused without reaching the runtime, and so
    // is a second begin inside one.
    EXPECT_EQ(xdiDbCommit(), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(xdiDbRollback(), xdiRtn_INVALID_VALUE);
    EXPECT_TRUE(emsqlCtlLog().empty());
    ASSERT_EQ(xdiDbBegin(), xdiRtn_SUCCESS);
    emsqlCtlLogReset();
    EXPECT_EQ(xdiDbBegin(), xdiRtn_INVALID_VALUE);
    EXPECT_TRUE(emsqlCtlLog().empty());
    ASSERT_EQ(xdiDbSQLExecute("INSERT INTO T VALUES (%d, '%s')", 5, "r"), xdiRtn_SUCCESS);
    EXPECT_EQ(emsqlCtlLog()[0].sqlinfo, 0) << "AUTOCOMMIT off inside the transaction";
    ASSERT_EQ(xdiDbRollback(), xdiRtn_SUCCESS);
    // Looks into the database file apart from the connection under test, so it sees what was
    // really stored: 0 rows after the rollback, 1 after the commit.
    EXPECT_EQ(cli(db.f1, "SELECT COUNT(*) FROM T"), "0");
    EXPECT_TRUE(gAutoCommitFlag);

    ASSERT_EQ(xdiDbBegin(), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiDbSQLExecute("INSERT INTO T VALUES (%d, '%s')", 6, "c"), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiDbCommit(), xdiRtn_SUCCESS);
    EXPECT_EQ(cli(db.f1, "SELECT COUNT(*) FROM T"), "1");

    ASSERT_EQ(xdiDbBegin(), xdiRtn_SUCCESS);
    emsqlCtlSetDown("127.0.0.1", 5000, true);
    // A commit that fails because the host is gone still ends the transaction and turns the flag
    // on again. Otherwise the insert after the reconnect would run with autocommit off and wait
    // for a commit that never comes.
    EXPECT_EQ(xdiDbCommit(), xdiRtn_DISCONNECTED);
    EXPECT_TRUE(gAutoCommitFlag);
    emsqlCtlSetDown("127.0.0.1", 5000, false);
    ASSERT_EQ(xdiDbReconnect(uFalse), xdiRtn_SUCCESS);
    emsqlCtlLogReset();
    EXPECT_EQ(xdiDbSQLExecuteText("INSERT INTO T VALUES (7, 'n')"), xdiRtn_SUCCESS);
    EXPECT_EQ(emsqlCtlLog()[0].kind, ULP_STMT_AUTOCOMMIT);
    EXPECT_EQ(emsqlCtlLog()[0].sqlinfo, 1);
}

// Counts the replication items for T in the system file that lies beside the database file, so
// each host can be checked on its own, even while it is marked down.
int countItems(const std::string& file)
{
    return atoi(cli(file + ".system", "SELECT COUNT(*) FROM SYS_REPL_ITEMS_ WHERE LOCAL_TABLE_NAME = 'T'").c_str());
}

// Keeps only the ALTER statements, in the order sent, each with its connection in front. The 18
// characters cut off are "ALTER REPLICATION " with its trailing blank, which leaves entries such
// as REP_C0:REP1 STOP.
std::vector<std::string> alters()
{
    std::vector<std::string> v;
    for (auto& e : emsqlCtlLog())
        if (e.kind == ULP_STMT_EXEC_IMMEDIATE && e.sql.rfind("ALTER", 0) == 0)
            v.push_back(e.conn + ":" + e.sql.substr(18));
    return v;
}

TEST(XdiSqlTest, Replication)
{
    Db db(true);
    ASSERT_EQ(gXdiConn.mRepCnt, 2);
    // Put the item on host 1 only, by hand.
    ASSERT_EQ(gXdiConn.mEstablishRepConn(1), 2);
    // The item is added between a STOP and a START, the same order the add and delete calls are
    // expected to use.
    ASSERT_EQ(xdiDbSQLExecuteText("REP_C0", "ALTER REPLICATION REP1 STOP"), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiDbSQLExecuteText("REP_C0", "ALTER REPLICATION REP1 ADD TABLE FROM ZOVE.T TO ZOVE.T"), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiDbSQLExecuteText("REP_C0", "ALTER REPLICATION REP1 START"), xdiRtn_SUCCESS);
    // Closed so that the call under test has to open its own replication connections.
    gXdiConn.mCloseRepConn();

    // On one host: STOP, ADD, START on both; host 1 refuses the ADD.
    emsqlCtlLogReset();
    // The error of one host doesn't cut the sequence short: the other host still gets the item and
    // both are started again, yet the result reports the error. Each step goes to both hosts
    // before the next one begins.
    EXPECT_EQ(xdiAddReplication("T", 0), xdiRtn_SQL_ERROR);
    std::vector<std::string> want = {"REP_C0:REP1 STOP", "REP_C1:REP1 STOP",
                                     "REP_C0:REP1 ADD TABLE FROM ZOVE.T TO ZOVE.T",
                                     "REP_C1:REP1 ADD TABLE FROM ZOVE.T TO ZOVE.T", "REP_C0:REP1 START",
                                     "REP_C1:REP1 START"};
    EXPECT_EQ(alters(), want);
    EXPECT_EQ(countItems(db.f1), 1);
    EXPECT_EQ(countItems(db.f2), 1);
    EXPECT_EQ(gXdiConn.mRepConn[0].mConnStatus, XDI_CONN_CLOSED);
    EXPECT_EQ(gXdiConn.mRepConn[1].mConnStatus, XDI_CONN_CLOSED);

    // On both: counts only.
    emsqlCtlLogReset();
    // Both hosts have the item by now, so the call succeeds without a single ALTER and can be
    // repeated at will.
    EXPECT_EQ(xdiAddReplication("T", 0), xdiRtn_SUCCESS);
    EXPECT_TRUE(alters().empty());

    // One host down: add changes nothing; delete stops, drops and starts on the other.
    emsqlCtlSetDown("localhost", 5000, true);
    emsqlCtlLogReset();
    EXPECT_EQ(xdiAddReplication("T", 0), xdiRtn_DISCONNECTED);
    EXPECT_TRUE(alters().empty());
    // Unlike add, delete works on whichever host it can reach. The item goes from the first host
    // and stays on the second, 0 and 1, and the error result tells the caller that the job is only
    // half done.
    EXPECT_EQ(xdiDelReplication("T", 0), xdiRtn_SQL_ERROR);
    want = {"REP_C0:REP1 STOP", "REP_C0:REP1 DROP TABLE FROM ZOVE.T TO ZOVE.T", "REP_C0:REP1 START"};
    EXPECT_EQ(alters(), want);
    EXPECT_EQ(countItems(db.f1), 0);
    EXPECT_EQ(countItems(db.f2), 1);
}

TEST(XdiSqlTest, ReplicationWithOneHostOpensNothing)
{
    Db db;
    // With a single slot there is no partner to replicate to, so both calls succeed at once and
    // send nothing.
    EXPECT_EQ(xdiAddReplication("T", 0), xdiRtn_SUCCESS);
    EXPECT_EQ(xdiDelReplication("T", 0), xdiRtn_SUCCESS);
    EXPECT_TRUE(emsqlCtlLog().empty());
}

TEST(XdiSqlTest, NamesReachSqlOnlyChecked)
{
    Db db(true);
    // A quote, a blank and a length of 128 are each refused before any connection is opened, as
    // the empty log shows.
    for (std::string bad : {std::string("T'X"), std::string("T X"), std::string(128, 'T')}) {
        emsqlCtlLogReset();
        EXPECT_EQ(xdiAddReplication(bad.c_str(), 0), xdiRtn_INVALID_VALUE) << bad;
        EXPECT_EQ(xdiDelReplication(bad.c_str(), 0), xdiRtn_INVALID_VALUE) << bad;
        EXPECT_TRUE(emsqlCtlLog().empty());
    }
    // The replication name from the settings becomes part of the statement too, so it goes through
    // a check as well.
    strcpy(gXdiConn.mConnScfg.mRepName, "R'1");
    EXPECT_EQ(xdiAddReplication("T", 0), xdiRtn_INVALID_VALUE);
    EXPECT_TRUE(emsqlCtlLog().empty());

    XdiString q;
    q.mAppendQuoted("O'Brien");
    EXPECT_STREQ(q.mGet(), "'O''Brien'");
    ASSERT_EQ(xdiDbSQLExecuteText("INSERT INTO T VALUES (1, 'O''Brien'), (2, 'OBrien'), (3, 'O')"), xdiRtn_SUCCESS);
    // The doubled quote turns back into one inside SQL, so the condition matches only the first of
    // the three rows.
    XdiString cond("N = ");
    cond.mAppendQuoted("O'Brien");
    EXPECT_EQ(xdiDbGetCountText("T", 0, cond.mGet()), 1);

    // A finished text runs as it is: no format.
    ASSERT_EQ(xdiDbSQLExecuteText("INSERT INTO T VALUES (9, '100%s%n')"), xdiRtn_SUCCESS);
    EXPECT_EQ(cli(db.f1, "SELECT N FROM T WHERE A = 9"), "100%s%n");
}

TEST(XdiSqlTest, OversizedTextsAreRefused)
{
    Db          db;
    std::string big(70000, 'x');
    // The format itself is short; its width pads the number to 70000 digits, so the length has to
    // be checked on the finished text.
    EXPECT_EQ(xdiDbSQLExecute("%070000d", 1), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(xdiDbSQLExecuteText(big.c_str()), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(xdiDbSQLExecute("DB_C0", "%s", big.c_str()), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(xdiDbGetCount("T", 0, "%s", big.c_str()), -5);
    EXPECT_EQ(xdiDbGetCountText("T", 0, std::string(65530, 'y').c_str()), -5) << "fits, its WHERE clause does not";
    EXPECT_TRUE(emsqlCtlLog().empty());
    EXPECT_TRUE(db.log.has("SQL TEXT TOO LONG"));
}

TEST(XdiSqlTest, BuilderAndTexts)
{
    XdiString s("CREATE TABLE X (");
    s << " VCID NUMERIC(3)," << 40;
    EXPECT_STREQ(s.mGet(), "CREATE TABLE X ( VCID NUMERIC(3),40");
    // The stored length must keep step with the text after appends of different types.
    EXPECT_EQ(s.mLen, (xi32)strlen(s.mGet()));
    XdiString e(nullptr);
    EXPECT_STREQ(e.mGet(), "");
    EXPECT_EQ(e.mLen, 0);
    // A Boolean of 7 prints as TRUE, so it needn't be exactly 1. A double gets six decimals, and
    // 4000000000, which is beyond a signed 32-bit number, stays positive.
    e << (Boolean)7 << ' ' << 1.5 << ' ' << false << ' ' << (xui32)4000000000u << ' ' << (long long)-5;
    EXPECT_STREQ(e.mGet(), "TRUE 1.500000 FALSE 4000000000 -5");
    e.mInit();
    EXPECT_STREQ(e.mGet(), "");
    std::string chunk(20000, 'a');
    // The first 20000 characters fit, the second make 40000. The builder then drops the whole text
    // instead of cutting it, and ignores further appends until mInit, so half a statement can't be
    // sent by mistake.
    e << chunk.c_str();
    e << chunk.c_str(); // past 32767: spoiled
    EXPECT_TRUE(e.mIsOverflow());
    EXPECT_STREQ(e.mGet(), "");
    e << "x";
    EXPECT_STREQ(e.mGet(), "");
    e.mInit();
    e << "ok";
    EXPECT_STREQ(e.mGet(), "ok");

    // The key is a set of bits: 0x11 joins the shadow bit 0x10 with the primary bit. A value
    // without a text, such as 0x02, gives an empty string and a log line.
    EXPECT_STREQ(xdiColKey2Str(0x11), "primary & shadow");
    EXPECT_STREQ(xdiColKey2Str(0x10), "shadow");
    EXPECT_STREQ(xdiColKey2Str(0), "none");
    {
        AllLog l;
        EXPECT_STREQ(xdiColKey2Str(0x02), "");
        EXPECT_TRUE(l.has("MAJ xdiColKey2Str> unknown xdiColKey(2)"));
    }
    EXPECT_STREQ(xdiIdxType2Str(2), "RTREE");
    EXPECT_STREQ(xdiColType2Str(XDI_CT_BOOL), "Boolean");
    // Starts at -1 so that a size the call doesn't write would be noticed.
    xi32 size = -1;
    EXPECT_EQ(xdiColType2Sql(XDI_CT_XC8, 1, &size), SQL_CHAR);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(xdiColType2Sql(XDI_CT_XC8, 40, &size), SQL_VARCHAR);
    EXPECT_EQ(size, 40);

    // The last number is the SQL size expected for a column size of 7. Numeric types have a fixed
    // precision and ignore the 7, floating types give 0, and only the user-defined type passes it
    // on.
    struct {
        XdiColType t;
        int        c, sql, size;
    } map[] = {
        {XDI_CT_XI8, SQL_C_STINYINT, SQL_NUMERIC, 3},  {XDI_CT_XUI8, SQL_C_UTINYINT, SQL_NUMERIC, 3},
        {XDI_CT_XI16, SQL_C_SSHORT, SQL_NUMERIC, 5},   {XDI_CT_XUI16, SQL_C_USHORT, SQL_NUMERIC, 5},
        {XDI_CT_XI32, SQL_C_SLONG, SQL_NUMERIC, 10},   {XDI_CT_XUI32, SQL_C_ULONG, SQL_NUMERIC, 10},
        {XDI_CT_ENUM, SQL_C_SLONG, SQL_NUMERIC, 10},   {XDI_CT_XI64, SQL_C_SBIGINT, SQL_NUMERIC, 20},
        {XDI_CT_XUI64, SQL_C_UBIGINT, SQL_NUMERIC, 20}, {XDI_CT_XF32, SQL_C_FLOAT, SQL_FLOAT, 0},
        {XDI_CT_XF64, SQL_C_DOUBLE, SQL_DOUBLE, 0},    {XDI_CT_USERDEF, SQL_C_CHAR, SQL_VARCHAR, 7},
    };
    for (auto& m : map) {
        EXPECT_EQ(xdiColType2C(m.t), m.c) << m.t;
        size = -1;
        EXPECT_EQ(xdiColType2Sql(m.t, 7, &size), m.sql) << m.t;
        EXPECT_EQ(size, m.size) << m.t;
    }
    char b[16];
    EXPECT_STREQ(xdiSqlCtype2Str(SQL_C_SBIGINT, b), "SQL_C_SBIGINT");
    EXPECT_STREQ(xdiSqlCtype2Str(99, b), "unknonw");
    EXPECT_STREQ(xdiSqlType2Str(SQL_VARCHAR, b), "SQL_VARCHAR");
    EXPECT_STREQ(xdiSqlType2Str(99, b), "unknown");

    xuc8 bin[2] = {10, 255}, back[2] = {0, 0};
    char hex[5];
    // Two digits for each byte: 10 becomes 0A and 255 becomes FF, which with the terminator fills
    // the five characters of hex.
    xdiBin2HexStr(bin, 2, hex);
    EXPECT_STREQ(hex, "0AFF");
    xui32 n = 0;
    xdiHexStr2Bin(hex, back, &n);
    // The length returned counts bytes, not digits.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(back[0], 10);
    EXPECT_EQ(back[1], 255);
    xdiSetBin2HexStr(12, 2, hex);
    // The value 12 is taken as one hex digit, C, and repeated for both halves of the two bytes,
    // hence CCCC and not 0C0C.
    EXPECT_STREQ(hex, "CCCC");
}

} // namespace
