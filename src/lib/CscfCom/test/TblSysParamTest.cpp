// The system-parameter table classes over real database files of the
// runtime stand-in: statement texts, round trips, quoting, judging,
// replication and clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "CFS/XDI/Xdi/XdiSql.h"
#include "CscfCom/TBL_SysParam.h"
#include "EmsqlTestUtil.h"
#include "XdiTestUtil.h"

using namespace xditest;
using emsqltest::cli;
using emsqltest::Home;

namespace {

// Runs the table classes' create, insert, update, select, delete, index and drop calls against
// database files and compares the results, the statement log and the stored rows with literal
// expectations. Apart from the clearing test, each test builds a Db, which makes the store,
// creates both files, connects and empties the statement log, so that what sent() and kinds()
// return comes from the test itself. Rows are checked twice where it matters: through the class
// under test and through cli(), which reads the file without it. The connection, the autocommit
// flag, the last statement text and the host variables are process globals, so the order of calls
// within a test matters. This counter gives each Db a store key of its own.
key_t gKey = 0x5D330001;

// DB_C0 open on "127.0.0.1"; with rep, the replication hosts are the same
// file (REP_C0) and "localhost" (REP_C1).
struct Db {
    // Members are built in this order and destroyed in reverse, after the body of ~Db() has
    // disconnected. The store and both file names therefore exist before the constructor body uses
    // them, and the store outlives the connection.
    Home        home;
    Store       store;
    AllLog      log;
    std::string f1 = emsqlCtlDbFile("127.0.0.1", 5000);
    std::string f2 = emsqlCtlDbFile("localhost", 5000);

    // The checks in the body are EXPECT and not ASSERT because a fatal gtest assertion returns
    // from its function, which a constructor does not allow. A failed set-up is thus reported, but
    // the test still runs on.
    explicit Db(bool rep = false) : store(gKey++, params(rep))
    {
        emsqlCtlReset();
        // The connection object is global and would otherwise carry the state of the previous
        // test's Db into this one.
        gXdiConn = XdiConn();
        gAutoCommitFlag = uTrue;
        EXPECT_TRUE(store.ok());
        EXPECT_TRUE(emsqlCtlCreateDb("127.0.0.1", 5000));
        EXPECT_TRUE(emsqlCtlCreateDb("localhost", 5000));
        gXdiConn.mConnScfg.mDbHostIdx = 1;
        EXPECT_EQ(xdiDbConnect(uTrue), xdiRtn_SUCCESS);
        // Comes last so that the statements of connecting are not in the log; tests rely on this
        // when they look at index 0 of what was sent.
        emsqlCtlLogReset();
    }
    // Disconnects while store and log still exist, since members are destroyed only after this
    // body.
    ~Db() { xdiDbDisconnect(); }
    // Static because it runs inside the initializer of store, before the Db is complete, and needs
    // nothing but rep.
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
    // Reads and changes the first file directly, so a fault in a table class cannot hide itself,
    // and a test can plant values that the class would not write.
    std::string q(const std::string& sql) const { return cli(f1, sql); }
};

// Texts of the logged statements of one kind in the order they were sent, counted from the last
// emsqlCtlLogReset(). Empty when there was none, hence the .at(0) or a size check at the callers.
std::vector<std::string> sent(int kind)
{
    std::vector<std::string> v;
    for (auto& e : emsqlCtlLog())
        if (e.kind == kind)
            v.push_back(e.sql);
    return v;
}

// The whole log as a sequence of kinds, which lets a test pin both the order of the statements and
// the absence of extra ones.
std::vector<int> kinds()
{
    std::vector<int> v;
    for (auto& e : emsqlCtlLog())
        v.push_back(e.kind);
    return v;
}

// The memset is needed because constructing a row does not clear it, as the end of the Clearing
// test shows for one table. It also zeroes padding bytes, without which the memcmp of whole rows
// in roundTrip() could fail on equal values.
template <class T>
T zeroed()
{
    T r;
    memset(&r, 0, sizeof(r));
    return r;
}

// Writes n characters and a NUL at dst[n], so dst needs n + 1 bytes. For a VARCHAR(40) field, n =
// 40 fills indexes 0 to 39 and ends the text at 40: the longest value the column takes.
void fill(char* dst, size_t n, char c)
{
    memset(dst, c, n);
    dst[n] = '\0';
}

struct TableCase {
    // Also the suffix of the expected statement name STMT_<name> and cursor name CUR_<name>.
    const char* name;
    // The three texts are compared character by character, blanks included, so a change of layout
    // in a table class has to be repeated here.
    const char* create;
    const char* insert;
    const char* select;
    // Creates, inserts two rows, reads them back and checks them.
    std::function<void(Db&)> roundTrip;
};

// Inserts a, then b, and expects them back in that order, though the selection names no order. The
// rows need different primary keys and must come from zeroed(), because they are compared byte by
// byte. A failed ASSERT leaves only this helper; the calling case continues after it.
template <class T>
void roundTrip(Db& db, const T& a, const T& b, const char* name)
{
    EXPECT_EQ(T().mCreateTable(), xdiRtn_SUCCESS);
    EXPECT_EQ(db.q(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + name + "'"), "1");
    // Inserts work on copies, so a and b stay untouched as the expected values.
    T x = a, y = b;
    ASSERT_EQ(x.mInsert(), xdiRtn_SUCCESS);
    ASSERT_EQ(y.mInsert(), xdiRtn_SUCCESS);
    // The second pass shows that mSelect() starts again at the first row after an earlier
    // selection ran to its end.
    for (int pass = 0; pass < 2; pass++) {
        T r = zeroed<T>();
        ASSERT_EQ(r.mSelect(""), xdiRtn_SUCCESS) << name;
        EXPECT_EQ(memcmp(&r, &a, sizeof(T)), 0) << name << " first row, pass " << pass;
        // Cleared again so that a second fetch that wrote nothing could not pass on leftovers of
        // the first row.
        r = zeroed<T>();
        ASSERT_EQ(r.mSelectNext(), xdiRtn_SUCCESS);
        EXPECT_EQ(memcmp(&r, &b, sizeof(T)), 0) << name << " second row";
        EXPECT_EQ(r.mSelectNext(), xdiRtn_NO_DATA);
    }
    // VCID comes back from its low 8 bits.
    db.q(std::string("UPDATE ") + name + " SET VCID = 300");
    T r = zeroed<T>();
    ASSERT_EQ(r.mSelect(""), xdiRtn_SUCCESS);
    // 300 is 256 + 44, so the low 8 bits leave 44.
    EXPECT_EQ(r.VCID, 44);
}

// One case per table. Row a fills its texts to the full column width; row b carries quotes and
// percent signs, or in the number plan only empty texts, to show that values are stored as data
// and not read as SQL or as a format.
std::vector<TableCase> tableCases()
{
    std::vector<TableCase> c;
    c.push_back({"R_CSCF_SYSTEM_INFO",
                 "CREATE TABLE R_CSCF_SYSTEM_INFO ( VCID NUMERIC(3), C_SYSTEMINFO_TYPE INTEGER, C_VALUE VARCHAR(40), "
                 "C_DESCR VARCHAR(64) NULL, CONSTRAINT R_CSCF_SYSTEM_INFO_PK PRIMARY KEY (C_SYSTEMINFO_TYPE) )",
                 "INSERT INTO R_CSCF_SYSTEM_INFO (VCID,C_SYSTEMINFO_TYPE,C_VALUE,C_DESCR) VALUES (?,?,?,?)",
                 "SELECT VCID, C_SYSTEMINFO_TYPE, C_VALUE, C_DESCR FROM R_CSCF_SYSTEM_INFO",
                 [](Db& db) {
                     auto a = zeroed<R_CSCF_SYSTEM_INFO>(), b = a;
                     a.VCID = 7;
                     a.C_SYSTEMINFO_TYPE = (B_systemInfoType)1;
                     fill(a.C_VALUE, 40, 'v');
                     fill(a.C_DESCR, 64, 'd');
                     // 255 is the largest VCID that survives the cut to 8 bits.
                     b.VCID = 255;
                     b.C_SYSTEMINFO_TYPE = (B_systemInfoType)36;
                     // Printf conversions in a value: they come back unchanged only if the text is
                     // never used as a format string.
                     strcpy(b.C_VALUE, "100%s%n");
                     strcpy(b.C_DESCR, "it's");
                     roundTrip(db, a, b, "R_CSCF_SYSTEM_INFO");
                     // A NULL description reads as "".
                     db.q("UPDATE R_CSCF_SYSTEM_INFO SET C_DESCR = NULL");
                     auto r = zeroed<R_CSCF_SYSTEM_INFO>();
                     // Filled with 'z' so that a NULL that left the field alone would show; the
                     // expected "" must have been written by the read.
                     memset(r.C_DESCR, 'z', sizeof(r.C_DESCR));
                     ASSERT_EQ(r.mSelect(""), xdiRtn_SUCCESS);
                     EXPECT_STREQ(r.C_DESCR, "");
                 }});
    c.push_back({"R_CSCF_TIMER_INFO",
                 "CREATE TABLE R_CSCF_TIMER_INFO ( VCID NUMERIC(3), C_TIMER_ID INTEGER, C_VALUE_TYPE INTEGER, C_VALUE "
                 "NUMERIC(10), C_MIN_VALUE NUMERIC(10), C_MAX_VALUE NUMERIC(10), C_DEF_VALUE NUMERIC(10), C_DESCR "
                 "VARCHAR(64) NULL, CONSTRAINT R_CSCF_TIMER_INFO_PK PRIMARY KEY (C_TIMER_ID) )",
                 "INSERT INTO R_CSCF_TIMER_INFO (VCID,C_TIMER_ID,C_VALUE_TYPE,C_VALUE,C_MIN_VALUE,C_MAX_VALUE,C_DEF_"
                 "VALUE,C_DESCR) VALUES (?,?,?,?,?,?,?,?)",
                 "SELECT VCID, C_TIMER_ID, C_VALUE_TYPE, C_VALUE, C_MIN_VALUE, C_MAX_VALUE, C_DEF_VALUE, C_DESCR FROM "
                 "R_CSCF_TIMER_INFO",
                 [](Db& db) {
                     auto a = zeroed<R_CSCF_TIMER_INFO>(), b = a;
                     a.VCID = 1;
                     a.C_TIMER_ID = (B_TimerType)2;
                     a.C_VALUE_TYPE = (B_TimerUnit)1;
                     // The largest unsigned 32-bit value has to survive both binding and fetching.
                     // The three limits below differ from each other, so swapped columns would be
                     // noticed.
                     a.C_VALUE = 4294967295u;
                     a.C_MIN_VALUE = 1;
                     a.C_MAX_VALUE = 2;
                     a.C_DEF_VALUE = 3;
                     fill(a.C_DESCR, 64, 'd');
                     b.C_TIMER_ID = (B_TimerType)5;
                     strcpy(b.C_DESCR, "50% o'clock");
                     roundTrip(db, a, b, "R_CSCF_TIMER_INFO");
                 }});
    c.push_back({"R_CSCF_HOME_DOMAIN",
                 "CREATE TABLE R_CSCF_HOME_DOMAIN ( VCID NUMERIC(3), C_DOMAIN VARCHAR(64), C_DEF_AUTH_TYPE NUMERIC(10), "
                 "C_DOMAIN_SHM_IDX NUMERIC(5), C_DESCR VARCHAR(64) NULL, CONSTRAINT R_CSCF_HOME_DOMAIN_PK PRIMARY KEY "
                 "(C_DOMAIN, C_DOMAIN_SHM_IDX) )",
                 "INSERT INTO R_CSCF_HOME_DOMAIN (VCID,C_DOMAIN,C_DEF_AUTH_TYPE,C_DOMAIN_SHM_IDX,C_DESCR) VALUES "
                 "(?,?,?,?,?)",
                 "SELECT VCID, C_DOMAIN, C_DEF_AUTH_TYPE, C_DOMAIN_SHM_IDX, C_DESCR FROM R_CSCF_HOME_DOMAIN",
                 [](Db& db) {
                     auto a = zeroed<R_CSCF_HOME_DOMAIN>(), b = a;
                     fill(a.C_DOMAIN, 64, 'a');
                     a.C_DEF_AUTH_TYPE = 9;
                     // The top of the 16-bit range, which also uses all five digits of the
                     // NUMERIC(5) column.
                     a.C_DOMAIN_SHM_IDX = 65535;
                     fill(a.C_DESCR, 64, 'd');
                     strcpy(b.C_DOMAIN, "b'x%d.example");
                     b.C_DOMAIN_SHM_IDX = 2;
                     roundTrip(db, a, b, "R_CSCF_HOME_DOMAIN");
                 }});
    c.push_back({"R_CSCF_AUTH_DATA",
                 "CREATE TABLE R_CSCF_AUTH_DATA ( VCID NUMERIC(3), C_AUTH_IDX NUMERIC(10), C_SIP_AUTH VARCHAR(32), "
                 "C_DIA_AUTH VARCHAR(32), CONSTRAINT R_CSCF_AUTH_DATA_PK PRIMARY KEY (C_AUTH_IDX) )",
                 "INSERT INTO R_CSCF_AUTH_DATA (VCID,C_AUTH_IDX,C_SIP_AUTH,C_DIA_AUTH) VALUES (?,?,?,?)",
                 "SELECT VCID, C_AUTH_IDX, C_SIP_AUTH, C_DIA_AUTH FROM R_CSCF_AUTH_DATA",
                 [](Db& db) {
                     auto a = zeroed<R_CSCF_AUTH_DATA>(), b = a;
                     a.C_AUTH_IDX = 1;
                     fill(a.C_SIP_AUTH, 32, 's');
                     fill(a.C_DIA_AUTH, 32, 'd');
                     b.C_AUTH_IDX = 2;
                     // C_DIA_AUTH stays empty in this row, so an empty text is taken through the
                     // round trip as well.
                     strcpy(b.C_SIP_AUTH, "'%");
                     roundTrip(db, a, b, "R_CSCF_AUTH_DATA");
                 }});
    c.push_back({"R_CSCF_OVLD_CONF",
                 "CREATE TABLE R_CSCF_OVLD_CONF ( VCID NUMERIC(3), C_HOST_ID NUMERIC(5), C_METHOD INTEGER, C_MAN_CPS "
                 "NUMERIC(10), C_MAN_RPS NUMERIC(10), C_MAN_CPU_MIN NUMERIC(10), C_MAN_CPU_MAJ NUMERIC(10), "
                 "C_MAN_CPU_CRI NUMERIC(10), C_MAN_GAP_MIN NUMERIC(10), C_MAN_GAP_MAJ NUMERIC(10), C_MAN_GAP_CRI "
                 "NUMERIC(10), C_DESCR VARCHAR(64), CONSTRAINT R_CSCF_OVLD_CONF_PK PRIMARY KEY (C_HOST_ID) )",
                 "INSERT INTO R_CSCF_OVLD_CONF (VCID,C_HOST_ID,C_METHOD,C_MAN_CPS,C_MAN_RPS,C_MAN_CPU_MIN,C_MAN_CPU_"
                 "MAJ,C_MAN_CPU_CRI,C_MAN_GAP_MIN,C_MAN_GAP_MAJ,C_MAN_GAP_CRI,C_DESCR) VALUES "
                 "(?,?,?,?,?,?,?,?,?,?,?,?)",
                 "SELECT VCID, C_HOST_ID, C_METHOD, C_MAN_CPS, C_MAN_RPS, C_MAN_CPU_MIN, C_MAN_CPU_MAJ, C_MAN_CPU_CRI, "
                 "C_MAN_GAP_MIN, C_MAN_GAP_MAJ, C_MAN_GAP_CRI, C_DESCR FROM R_CSCF_OVLD_CONF",
                 [](Db& db) {
                     auto a = zeroed<R_CSCF_OVLD_CONF>(), b = a;
                     a.C_HOST_ID = 3;
                     a.C_METHOD = ovldMth_MANUAL;
                     a.C_MAN_CPS = 10;
                     // Only the first and the last of the eight limits are set; the zeros between
                     // them make a shift by one column visible.
                     a.C_MAN_GAP_CRI = 99;
                     fill(a.C_DESCR, 64, 'd');
                     b.C_HOST_ID = 65535;
                     strcpy(b.C_DESCR, "%%''");
                     roundTrip(db, a, b, "R_CSCF_OVLD_CONF");
                 }});
    c.push_back({"R_CSCF_NUM_PLAN",
                 "CREATE TABLE R_CSCF_NUM_PLAN ( VCID NUMERIC(3), C_NUMPLAN_IDX NUMERIC(10), C_REQURI_NUM_TYPE INTEGER, "
                 "C_TO_HDR_NUM_TYPE INTEGER, C_COUNTRY_CODE VARCHAR(10) NULL, C_TOLL_ACCESS_CODE VARCHAR(10) NULL, "
                 "C_INTL_ACCESS_CODE VARCHAR(10) NULL, C_VIDEO_ACCESS_CODE VARCHAR(10) NULL, CONSTRAINT "
                 "R_CSCF_NUM_PLAN_PK PRIMARY KEY (C_NUMPLAN_IDX) )",
                 "INSERT INTO R_CSCF_NUM_PLAN (VCID,C_NUMPLAN_IDX,C_REQURI_NUM_TYPE,C_TO_HDR_NUM_TYPE,C_COUNTRY_CODE,C_"
                 "TOLL_ACCESS_CODE,C_INTL_ACCESS_CODE,C_VIDEO_ACCESS_CODE) VALUES (?,?,?,?,?,?,?,?)",
                 "SELECT VCID, C_NUMPLAN_IDX, C_REQURI_NUM_TYPE, C_TO_HDR_NUM_TYPE, C_COUNTRY_CODE, "
                 "C_TOLL_ACCESS_CODE, C_INTL_ACCESS_CODE, C_VIDEO_ACCESS_CODE FROM R_CSCF_NUM_PLAN",
                 [](Db& db) {
                     auto a = zeroed<R_CSCF_NUM_PLAN>(), b = a;
                     a.C_NUMPLAN_IDX = 1;
                     a.C_REQURI_NUM_TYPE = (B_numPlanType)1;
                     a.C_TO_HDR_NUM_TYPE = (B_numPlanType)2;
                     fill(a.C_COUNTRY_CODE, 10, '8');
                     fill(a.C_TOLL_ACCESS_CODE, 10, '0');
                     fill(a.C_INTL_ACCESS_CODE, 10, '1');
                     fill(a.C_VIDEO_ACCESS_CODE, 10, '2');
                     // Only the key is set. The four access codes are nullable columns, and the
                     // byte comparison demands that they come back as empty texts.
                     b.C_NUMPLAN_IDX = 2;
                     roundTrip(db, a, b, "R_CSCF_NUM_PLAN");
                 }});
    return c;
}

// Each case gets a Db of its own, so its log and files start without traces of the table before
// it.
TEST(TblSysParamTest, RoundTripAndTextsOfEveryTable)
{
    for (auto& c : tableCases()) {
        SCOPED_TRACE(c.name);
        Db db;
        c.roundTrip(db);
        auto exec = sent(ULP_STMT_EXEC_IMMEDIATE);
        ASSERT_FALSE(exec.empty());
        // Creating the table is the first thing roundTrip() does, so its text is the first
        // immediate statement.
        EXPECT_EQ(exec[0], c.create);
        auto prep = sent(ULP_STMT_PREPARE);
        ASSERT_GE(prep.size(), 3u);
        EXPECT_EQ(prep[0], c.insert);
        // Each mInsert() prepares anew: entries 0 and 1 are the two inserts, and entry 2 is the
        // first selection.
        EXPECT_EQ(prep[2], c.select);
        for (auto& e : emsqlCtlLog()) {
            // Inserts and selections of a table share one statement name, so a prepare for one
            // replaces what the name held for the other. InsertDuringSelection depends on this
            // doing no harm to an open cursor.
            if (e.kind == ULP_STMT_PREPARE || e.kind == ULP_STMT_EXECUTE || e.kind == ULP_STMT_DECLARE) {
                EXPECT_EQ(e.stmtName, std::string("STMT_") + c.name);
            }
            if (e.kind == ULP_STMT_OPEN || e.kind == ULP_STMT_FETCH || e.kind == ULP_STMT_CLOSE) {
                EXPECT_EQ(e.curName, std::string("CUR_") + c.name);
            }
        }
    }
}

TEST(TblSysParamTest, UpdateTextsAndStatementSequences)
{
    Db db;
    auto s = zeroed<R_CSCF_SYSTEM_INFO>();
    ASSERT_EQ(s.mCreateTable(), xdiRtn_SUCCESS);
    s.VCID = 1;
    s.C_SYSTEMINFO_TYPE = (B_systemInfoType)1;
    strcpy(s.C_VALUE, "abc");
    strcpy(s.C_DESCR, "x");
    ASSERT_EQ(s.mInsert(), xdiRtn_SUCCESS);

    // The cases run in order on the one row inserted above and build on each other. The fourth
    // continues the selection of the third and finds its end; the last inserts type 1 again and
    // fails on the primary key. Lambdas that expect another result turn it into xdiRtn_SUCCESS, so
    // one check serves all of them.
    struct {
        bool             autoCommit;
        std::function<XdiRtn()> op;
        std::vector<int> kinds;
        const char*      text; // the statement sent, "" for none
    } cases[] = {
        {true, [&] { return s.mUpdate(""); }, {ULP_STMT_AUTOCOMMIT, ULP_STMT_EXEC_IMMEDIATE},
         "UPDATE R_CSCF_SYSTEM_INFO SET VCID = 1, C_VALUE = 'abc', C_DESCR = 'x' "},
        {false, [&] { return s.mUpdate("C_SYSTEMINFO_TYPE = %d", 1); }, {ULP_STMT_AUTOCOMMIT, ULP_STMT_EXEC_IMMEDIATE},
         "UPDATE R_CSCF_SYSTEM_INFO SET VCID = 1, C_VALUE = 'abc', C_DESCR = 'x'  WHERE C_SYSTEMINFO_TYPE = 1"},
        {true, [&] { return s.mSelect("C_SYSTEMINFO_TYPE = %u", 1u); },
         {ULP_STMT_CLOSE, ULP_STMT_PREPARE, ULP_STMT_DECLARE, ULP_STMT_OPEN, ULP_STMT_FETCH},
         "SELECT VCID, C_SYSTEMINFO_TYPE, C_VALUE, C_DESCR FROM R_CSCF_SYSTEM_INFO WHERE C_SYSTEMINFO_TYPE = 1"},
        {true, [&] { return s.mSelectNext() == xdiRtn_NO_DATA ? xdiRtn_SUCCESS : xdiRtn_SQL_ERROR; },
         {ULP_STMT_FETCH}, ""},
        {false, [&] { return s.mDelete("C_SYSTEMINFO_TYPE = %ld", 2L) == xdiRtn_NO_DATA
                                 ? xdiRtn_SUCCESS : xdiRtn_SQL_ERROR; },
         {ULP_STMT_AUTOCOMMIT, ULP_STMT_EXEC_IMMEDIATE}, "DELETE FROM R_CSCF_SYSTEM_INFO WHERE C_SYSTEMINFO_TYPE = 2"},
        {true, [&] { return s.mInsert() == xdiRtn_SQL_ERROR ? xdiRtn_SUCCESS : xdiRtn_NO_DATA; },
         {ULP_STMT_AUTOCOMMIT, ULP_STMT_PREPARE, ULP_STMT_EXECUTE}, ""},
    };
    for (auto& c : cases) {
        // Changing statements send the autocommit mode first, while selecting and fetching do not.
        // The flag varies between cases to show that its current value is what goes out.
        gAutoCommitFlag = c.autoCommit ? uTrue : uFalse;
        emsqlCtlLogReset();
        EXPECT_EQ(c.op(), xdiRtn_SUCCESS) << c.text;
        EXPECT_EQ(kinds(), c.kinds) << c.text;
        if (!emsqlCtlLog().empty() && emsqlCtlLog()[0].kind == ULP_STMT_AUTOCOMMIT) {
            EXPECT_EQ(emsqlCtlLog()[0].sqlinfo, c.autoCommit ? 1 : 0);
        }
        if (*c.text != '\0') {
            // After a selection the last log entry is the fetch, so the text is taken from the
            // global sql_stmt instead. For the other cases the last entry is the statement itself.
            EXPECT_EQ(emsqlCtlLog().back().kind == ULP_STMT_FETCH ? std::string(sql_stmt) : emsqlCtlLog().back().sql,
                      c.text);
        }
    }
    // Set explicitly so that the rest of the test does not depend on which case stood last.
    gAutoCommitFlag = uTrue;

    // The other tables: key never written, enumerations as unsigned
    // numbers, empty texts as ''.
    auto a = zeroed<R_CSCF_AUTH_DATA>();
    ASSERT_EQ(a.mCreateTable(), xdiRtn_SUCCESS);
    a.VCID = 1;
    // Set to a value that must not appear: the expected SET list below has no C_AUTH_IDX.
    a.C_AUTH_IDX = 77;
    strcpy(a.C_SIP_AUTH, "abc");
    strcpy(a.C_DIA_AUTH, "xyz");
    emsqlCtlLogReset();
    // The table is empty, so the update matches no row and yields NO_DATA, yet the statement is
    // sent and can be compared.
    EXPECT_EQ(a.mUpdate(""), xdiRtn_NO_DATA);
    EXPECT_EQ(sent(ULP_STMT_EXEC_IMMEDIATE).at(0), "UPDATE R_CSCF_AUTH_DATA SET VCID = 1, C_SIP_AUTH = 'abc', C_DIA_AUTH = 'xyz' ");

    auto o = zeroed<R_CSCF_OVLD_CONF>();
    ASSERT_EQ(o.mCreateTable(), xdiRtn_SUCCESS);
    o.C_METHOD = ovldMth_MANUAL;
    // Would be printed as -1 if the number were formatted as signed.
    o.C_MAN_GAP_CRI = 4294967295u;
    emsqlCtlLogReset();
    EXPECT_EQ(o.mUpdate(""), xdiRtn_NO_DATA);
    EXPECT_EQ(sent(ULP_STMT_EXEC_IMMEDIATE).at(0),
              "UPDATE R_CSCF_OVLD_CONF SET VCID = 0, C_METHOD = 1, C_MAN_CPS = 0, C_MAN_RPS = 0, C_MAN_CPU_MIN = 0, "
              "C_MAN_CPU_MAJ = 0, C_MAN_CPU_CRI = 0, C_MAN_GAP_MIN = 0, C_MAN_GAP_MAJ = 0, C_MAN_GAP_CRI = 4294967295, "
              "C_DESCR = '' ");

    auto n = zeroed<R_CSCF_NUM_PLAN>();
    ASSERT_EQ(n.mCreateTable(), xdiRtn_SUCCESS);
    n.C_REQURI_NUM_TYPE = (B_numPlanType)2;
    emsqlCtlLogReset();
    // With a condition the text has two blanks before WHERE: the SET list ends in one and the
    // clause brings its own.
    EXPECT_EQ(n.mUpdate("C_NUMPLAN_IDX = %u", 5u), xdiRtn_NO_DATA);
    EXPECT_EQ(sent(ULP_STMT_EXEC_IMMEDIATE).at(0),
              "UPDATE R_CSCF_NUM_PLAN SET VCID = 0, C_REQURI_NUM_TYPE = 2, C_TO_HDR_NUM_TYPE = 0, C_COUNTRY_CODE = '', "
              "C_TOLL_ACCESS_CODE = '', C_INTL_ACCESS_CODE = '', C_VIDEO_ACCESS_CODE = ''  WHERE C_NUMPLAN_IDX = 5");
}

TEST(TblSysParamTest, ValuesAndWhereArgumentsCannotRewriteSql)
{
    Db   db;
    auto s = zeroed<R_CSCF_SYSTEM_INFO>();
    ASSERT_EQ(s.mCreateTable(), xdiRtn_SUCCESS);
    for (int t : {1, 2}) {
        s.C_SYSTEMINFO_TYPE = (B_systemInfoType)t;
        snprintf(s.C_VALUE, sizeof(s.C_VALUE), "v%d", t);
        ASSERT_EQ(s.mInsert(), xdiRtn_SUCCESS);
    }
    strcpy(s.C_VALUE, "v1");
    // Placed between quotes as it stands, this text would end the literal after x and add a second
    // assignment to C_VALUE. With its quotes doubled it stays one value, which the next two
    // queries confirm.
    strcpy(s.C_DESCR, "x', C_VALUE = 'pwned");
    EXPECT_EQ(s.mUpdate("C_SYSTEMINFO_TYPE = %d", 1), xdiRtn_SUCCESS);
    EXPECT_EQ(db.q("SELECT C_DESCR FROM R_CSCF_SYSTEM_INFO WHERE C_SYSTEMINFO_TYPE = 1"), "x', C_VALUE = 'pwned");
    EXPECT_EQ(db.q("SELECT C_VALUE FROM R_CSCF_SYSTEM_INFO ORDER BY 1"), "v1\nv2");
    strcpy(s.C_DESCR, "it's");
    EXPECT_EQ(s.mUpdate("C_SYSTEMINFO_TYPE = %d", 1), xdiRtn_SUCCESS);
    EXPECT_EQ(db.q("SELECT C_DESCR FROM R_CSCF_SYSTEM_INFO WHERE C_SYSTEMINFO_TYPE = 1"), "it's");

    // The key is never written.
    auto o = zeroed<R_CSCF_OVLD_CONF>();
    ASSERT_EQ(o.mCreateTable(), xdiRtn_SUCCESS);
    o.C_HOST_ID = 3;
    ASSERT_EQ(o.mInsert(), xdiRtn_SUCCESS);
    // The object now holds key 5 while the condition names 3. The row keeps 3 and takes only
    // C_MAN_CPS = 42.
    o.C_HOST_ID = 5;
    o.C_MAN_CPS = 42;
    EXPECT_EQ(o.mUpdate("C_HOST_ID = %u", 3u), xdiRtn_SUCCESS);
    EXPECT_EQ(db.q("SELECT C_HOST_ID, C_MAN_CPS FROM R_CSCF_OVLD_CONF"), "3|42");

    // Texts in a where format only as SqlText literals.
    auto h = zeroed<R_CSCF_HOME_DOMAIN>();
    ASSERT_EQ(h.mCreateTable(), xdiRtn_SUCCESS);
    // The first two differ only in the quote, so a condition that dropped it would find the wrong
    // row.
    for (const char* d : {"O'Brien", "OBrien", "a"}) {
        strcpy(h.C_DOMAIN, d);
        ASSERT_EQ(h.mInsert(), xdiRtn_SUCCESS);
    }
    auto r = zeroed<R_CSCF_HOME_DOMAIN>();
    // As a single literal this matches no domain; read as SQL, its OR part would match every row.
    EXPECT_EQ(r.mSelect("C_DOMAIN = %s", SqlText("a' OR 'a'='a")), xdiRtn_NO_DATA);
    ASSERT_EQ(r.mSelect("C_DOMAIN = %s", SqlText("O'Brien")), xdiRtn_SUCCESS);
    EXPECT_STREQ(r.C_DOMAIN, "O'Brien");
    // Proves that the condition matched O'Brien alone and not OBrien too.
    EXPECT_EQ(r.mSelectNext(), xdiRtn_NO_DATA);
    // %% becomes a single percent sign, the modulo operator: 1 % 2 is 1, so the last term is 1 = 1
    // and the row is found.
    EXPECT_EQ(r.mSelect("C_DOMAIN = %s AND C_DOMAIN_SHM_IDX = %d AND 1 = 1%%2", SqlText("a"), 0), xdiRtn_SUCCESS);
    EXPECT_STREQ(r.C_DOMAIN, "a");

    // Formats that do not match their arguments send nothing.
    emsqlCtlLogReset();
    // In turn: an unsupported conversion, a number for %s, a text for %d, an argument too few, one
    // too many, a null text and a lone percent sign at the end.
    EXPECT_EQ(r.mSelect("C_DOMAIN = %x", 1), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(r.mSelect("C_DOMAIN = %s", 1), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(r.mSelect("C_DOMAIN_SHM_IDX = %d", SqlText("1")), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(r.mDelete("C_DOMAIN_SHM_IDX = %d"), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(r.mDelete("C_DOMAIN_SHM_IDX = 1", 2), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(r.mUpdate("C_DOMAIN = %s", SqlText(nullptr)), xdiRtn_INVALID_VALUE);
    EXPECT_EQ(r.mDelete("C_DOMAIN = %"), xdiRtn_INVALID_VALUE);
    EXPECT_TRUE(emsqlCtlLog().empty());
    // All three domains are still there, so none of the refused deletes fell back to deleting
    // without a condition.
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM R_CSCF_HOME_DOMAIN"), "3");
}

TEST(TblSysParamTest, IndexesAndOversizedTexts)
{
    Db   db;
    auto s = zeroed<R_CSCF_SYSTEM_INFO>();
    ASSERT_EQ(s.mCreateTable(), xdiRtn_SUCCESS);
    emsqlCtlLogReset();
    // Names are put into the statement without quotes, so they are checked before anything is
    // sent: here a percent sign, a quote, an empty name, a leading digit and a blank.
    for (const char* bad : {"I1%s", "I'1", "", "1I", "I 1"}) {
        EXPECT_EQ(s.mCreateIndex("DB_C0", bad, uTrue, 1, "C_VALUE"), xdiRtn_INVALID_VALUE) << bad;
        EXPECT_EQ(s.mDropIndex("DB_C0", bad), xdiRtn_INVALID_VALUE) << bad;
    }
    // Made of letters only, so it is refused for its length of 41.
    std::string longName(41, 'I');
    EXPECT_EQ(s.mCreateIndex("DB_C0", longName.c_str(), uTrue, 1, "C_VALUE"), xdiRtn_INVALID_VALUE);
    for (const char* badCols : {"C_VALUE) --", "C_VALUE'", ""})
        EXPECT_EQ(s.mCreateIndex("DB_C0", "I1", uTrue, 1, badCols), xdiRtn_INVALID_VALUE) << badCols;
    // Consists of allowed characters and passes the check of the column list, but the finished
    // statement is too long. That gives SQL_ERROR and not INVALID_VALUE.
    std::string cols(40000, 'C');
    EXPECT_EQ(s.mCreateIndex("DB_C0", "I1", uTrue, 1, cols.c_str()), xdiRtn_SQL_ERROR);
    std::string where(70000, ' ');
    EXPECT_EQ(s.mSelect(where.c_str()), xdiRtn_SQL_ERROR);
    EXPECT_EQ(s.mUpdate(where.c_str()), xdiRtn_SQL_ERROR);
    // Covers all refusals above, the oversized texts included: a statement that does not fit is
    // not sent cut off.
    EXPECT_TRUE(emsqlCtlLog().empty());

    EXPECT_EQ(s.mCreateIndex("DB_C0", "I1", uTrue, 1, "C_VALUE"), xdiRtn_SUCCESS);
    EXPECT_EQ(sent(ULP_STMT_EXEC_IMMEDIATE).back(),
              "CREATE UNIQUE INDEX I1 ON R_CSCF_SYSTEM_INFO (C_VALUE ) INDEXTYPE IS BTREE");
    // Index type 3 has no name, so the text ends after IS. Unlike the refusals above it is sent,
    // and the database rejects it.
    EXPECT_EQ(s.mCreateIndex("DB_C0", "I2", uFalse, 3, "C_VALUE, C_DESCR"), xdiRtn_SQL_ERROR);
    EXPECT_EQ(sent(ULP_STMT_EXEC_IMMEDIATE).back(),
              "CREATE INDEX I2 ON R_CSCF_SYSTEM_INFO (C_VALUE, C_DESCR ) INDEXTYPE IS ");
    EXPECT_EQ(s.mDropIndex("DB_C0", "I1"), xdiRtn_SUCCESS);
    EXPECT_EQ(sent(ULP_STMT_EXEC_IMMEDIATE).back(), "DROP INDEX I1");
}

TEST(TblSysParamTest, Judging)
{
    Db   db;
    auto s = zeroed<R_CSCF_SYSTEM_INFO>();
    ASSERT_EQ(s.mCreateTable(), xdiRtn_SUCCESS);
    s.C_SYSTEMINFO_TYPE = (B_systemInfoType)1;
    ASSERT_EQ(s.mInsert(), xdiRtn_SUCCESS);

    // No row: NO_DATA, a DEB0 line only, object untouched.
    auto r = zeroed<R_CSCF_SYSTEM_INFO>();
    // A recognisable pattern in each byte lets the comparison with before prove that a failed
    // selection wrote nothing to the object.
    memset(&r, 0x41, sizeof(r));
    auto before = r;
    EXPECT_EQ(r.mSelect("C_SYSTEMINFO_TYPE = %d", 9), xdiRtn_NO_DATA);
    EXPECT_EQ(memcmp(&r, &before, sizeof(r)), 0);
    EXPECT_TRUE(db.log.has("mSelect> ["));
    EXPECT_FALSE(db.log.has("FAIL"));
    EXPECT_EQ(s.mUpdate("C_SYSTEMINFO_TYPE = %d", 9), xdiRtn_NO_DATA);
    EXPECT_EQ(s.mDelete("C_SYSTEMINFO_TYPE = %d", 9), xdiRtn_NO_DATA);

    // A value longer than its column's width comes back cut: a failure,
    // the object untouched.
    db.q("UPDATE R_CSCF_SYSTEM_INFO SET C_VALUE = '" + std::string(50, 'w') + "'");
    // The database file accepted 50 characters in a VARCHAR(40) column, so the excess only shows
    // when the value is fetched.
    EXPECT_EQ(r.mSelect(""), xdiRtn_SQL_ERROR);
    EXPECT_EQ(memcmp(&r, &before, sizeof(r)), 0);
    // The host variable did take the first 40 characters and a NUL at index 40; only the copy into
    // the object was withheld.
    EXPECT_EQ(R_CSCF_SYSTEM_INFO_C_VALUE.len, 40);
    EXPECT_EQ(R_CSCF_SYSTEM_INFO_C_VALUE.arr[40], '\0');

    // A dropped table: SQL_ERROR, the connection kept.
    db.q("DROP TABLE R_CSCF_SYSTEM_INFO");
    EXPECT_EQ(r.mSelect(""), xdiRtn_SQL_ERROR);
    // An SQL error by itself does not close the connection; losing the host, further down, does.
    EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);

    // The secret item never reaches the log.
    strcpy(s.C_VALUE, "k3y-secret");
    uLogSiteRestart(); // the failure line with the statement is written
    EXPECT_EQ(s.mUpdate(""), xdiRtn_SQL_ERROR);
    EXPECT_TRUE(db.log.has("C_VALUE = '****'"));
    EXPECT_FALSE(db.log.has("k3y-secret"));
    // Only the logged copy is masked. The statement text itself must hold the real value, or the
    // update would store asterisks.
    EXPECT_NE(std::string(sql_stmt).find("k3y-secret"), std::string::npos);

    // The host goes away: DISCONNECTED and closed, then refused unsent.
    emsqlCtlSetDown("127.0.0.1", 5000, true);
    uLogSiteRestart();
    // The first call after the loss still tries to send, notices it and closes the connection.
    // From then on calls are refused with xdiRtn_INVAILD_HANDLE before anything goes out.
    EXPECT_EQ(s.mInsert(), xdiRtn_DISCONNECTED);
    EXPECT_TRUE(db.log.has("mInsert> FAIL: ["));
    EXPECT_TRUE(db.log.has("CLOSE DB CONNECT: conn(DB_C0) status(1->0)"));
    emsqlCtlLogReset();
    EXPECT_EQ(s.mSelect(""), xdiRtn_INVAILD_HANDLE);
    EXPECT_EQ(pConnName, nullptr);
    EXPECT_EQ(s.mSelectNext(), xdiRtn_INVAILD_HANDLE);
    EXPECT_EQ(s.mUpdate(""), xdiRtn_INVAILD_HANDLE);
    EXPECT_EQ(s.mDelete(""), xdiRtn_INVAILD_HANDLE);
    EXPECT_TRUE(emsqlCtlLog().empty());
    // Brought back before db leaves scope and disconnects.
    emsqlCtlSetDown("127.0.0.1", 5000, false);
}

TEST(TblSysParamTest, InsertDuringSelection)
{
    Db   db;
    auto s = zeroed<R_CSCF_AUTH_DATA>();
    ASSERT_EQ(s.mCreateTable(), xdiRtn_SUCCESS);
    for (xui32 i = 1; i <= 3; i++) {
        s.C_AUTH_IDX = i;
        ASSERT_EQ(s.mInsert(), xdiRtn_SUCCESS);
    }
    auto r = zeroed<R_CSCF_AUTH_DATA>();
    ASSERT_EQ(r.mSelect(""), xdiRtn_SUCCESS);
    s.C_AUTH_IDX = 4;
    // Prepares the statement name that the open cursor of r was declared from, as both belong to
    // the same table. The selection must carry on regardless.
    ASSERT_EQ(s.mInsert(), xdiRtn_SUCCESS);
    // mSelect() has already fetched the first row, so the list starts with it and the loop adds
    // the rest.
    std::vector<xui32> seen = {r.C_AUTH_IDX};
    while (r.mSelectNext() == xdiRtn_SUCCESS)
        seen.push_back(r.C_AUTH_IDX);
    // Row 4 is stored, as the count below shows, but the running selection does not deliver it.
    EXPECT_EQ(seen, (std::vector<xui32>{1, 2, 3}));
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM R_CSCF_AUTH_DATA"), "4");
}

TEST(TblSysParamTest, Replication)
{
    Db db(true);
    ASSERT_EQ(gXdiConn.mRepCnt, 2);
    auto t = zeroed<R_CSCF_TIMER_INFO>();
    std::string has = "SELECT COUNT(*) FROM sqlite_master WHERE name = 'R_CSCF_TIMER_INFO'";
    // Replication items are kept in a file beside each database, its name with ".system" added, so
    // this query is run there and not on the table's own file.
    std::string items =
        "SELECT COUNT(*) FROM SYS_REPL_ITEMS_ WHERE LOCAL_TABLE_NAME = 'R_CSCF_TIMER_INFO'";

    // Missing on both: created on both, then the replication item added.
    EXPECT_EQ(t.mCreateTable(), xdiRtn_SUCCESS);
    EXPECT_EQ(cli(db.f1, has), "1");
    EXPECT_EQ(cli(db.f2, has), "1");
    EXPECT_EQ(cli(db.f1 + ".system", items), "1");
    EXPECT_EQ(cli(db.f2 + ".system", items), "1");
    EXPECT_TRUE(db.log.has("ALTER REPLICATION ADD SUCCESS"));
    // The replication connections are opened for the call and closed again by its end.
    EXPECT_EQ(gXdiConn.mRepConn[0].mConnStatus, 0);

    // On both already: no definition, the add made and its result returned
    // (the item is there, so it is counted, not added again).
    emsqlCtlLogReset();
    EXPECT_EQ(t.mCreateTable(), xdiRtn_SUCCESS);
    for (auto& e : sent(ULP_STMT_EXEC_IMMEDIATE))
        EXPECT_EQ(e.find("CREATE TABLE"), std::string::npos) << e;

    // Drop: item and table gone on each side; a refused DROP returns its code.
    EXPECT_EQ(t.mDropTable(), xdiRtn_SUCCESS);
    EXPECT_EQ(cli(db.f1, has), "0");
    EXPECT_EQ(cli(db.f2, has), "0");
    EXPECT_EQ(cli(db.f1 + ".system", items), "0");
    // The table is already gone on both sides, so the DROP itself fails and its code reaches the
    // caller.
    EXPECT_EQ(t.mDropTable(), xdiRtn_SQL_ERROR);
    EXPECT_TRUE(db.log.has("mDropTable> DROP TABLE R_CSCF_TIMER_INFO ERROR(4)"));

    // One side down: served on the other, no replication added.
    emsqlCtlSetDown("localhost", 5000, true);
    // Still a success, because one side could be served. The missing item in the check below shows
    // that replication waits until both sides are reachable.
    EXPECT_EQ(t.mCreateTable(), xdiRtn_SUCCESS);
    EXPECT_TRUE(db.log.has("mCreateTable> REP CONNECT IS ABNORMAL"));
    EXPECT_EQ(cli(db.f1, has), "1");
    EXPECT_EQ(cli(db.f1 + ".system", items), "0");

    // No side: refused.
    emsqlCtlSetDown("127.0.0.1", 5000, true);
    EXPECT_EQ(t.mCreateTable(), xdiRtn_SQL_ERROR);
    EXPECT_EQ(t.mDropTable(), xdiRtn_SQL_ERROR);
    EXPECT_TRUE(db.log.has("mEstablishRepConn ERROR: connection not exist"));
    emsqlCtlSetDown("127.0.0.1", 5000, false);
    emsqlCtlSetDown("localhost", 5000, false);
}

// Needs no Db, since the clearing methods work on memory alone.
TEST(TblSysParamTest, Clearing)
{
    auto t = zeroed<R_CSCF_TIMER_INFO>();
    memset(&t, 0x7F, sizeof(t));
    t.mSetZero();
    EXPECT_EQ(t.VCID, 0);
    // mSetZero() clears numbers and texts but leaves enumeration members as they were, so the 0x7F
    // fill is still there. Code that reuses a row has to set its enumerations itself.
    EXPECT_EQ(t.C_TIMER_ID, (B_TimerType)0x7F7F7F7F);
    EXPECT_EQ(t.C_VALUE_TYPE, (B_TimerUnit)0x7F7F7F7F);
    // Joined with OR, the result is 0 only if each of the four values is.
    EXPECT_EQ(t.C_VALUE | t.C_MIN_VALUE | t.C_MAX_VALUE | t.C_DEF_VALUE, 0u);
    EXPECT_STREQ(t.C_DESCR, "");

    auto s = zeroed<R_CSCF_SYSTEM_INFO>();
    memset(&s, 0x7F, sizeof(s));
    s.mSetZero();
    EXPECT_EQ(s.C_SYSTEMINFO_TYPE, (B_systemInfoType)0x7F7F7F7F);
    EXPECT_EQ(s.VCID, 0);
    EXPECT_STREQ(s.C_VALUE, "");

    auto o = zeroed<R_CSCF_OVLD_CONF>();
    memset(&o, 0x7F, sizeof(o));
    o.mSetZero();
    EXPECT_EQ(o.C_METHOD, (B_ovldMth)0x7F7F7F7F);
    EXPECT_EQ(o.C_HOST_ID, 0);
    EXPECT_EQ(o.C_MAN_GAP_CRI, 0u);

    auto n = zeroed<R_CSCF_NUM_PLAN>();
    memset(&n, 0x7F, sizeof(n));
    n.mSetZero();
    EXPECT_EQ(n.C_REQURI_NUM_TYPE, (B_numPlanType)0x7F7F7F7F);
    EXPECT_EQ(n.C_TO_HDR_NUM_TYPE, (B_numPlanType)0x7F7F7F7F);
    EXPECT_EQ(n.C_NUMPLAN_IDX, 0u);
    EXPECT_STREQ(n.C_VIDEO_ACCESS_CODE, "");

    auto h = zeroed<R_CSCF_HOME_DOMAIN>();
    memset(&h, 0x7F, sizeof(h));
    h.mSetZero();
    EXPECT_EQ(h.C_DEF_AUTH_TYPE | h.C_DOMAIN_SHM_IDX | h.VCID, 0u);
    EXPECT_STREQ(h.C_DOMAIN, "");

    auto a = zeroed<R_CSCF_AUTH_DATA>();
    memset(&a, 0x7F, sizeof(a));
    a.mSetZero();
    EXPECT_EQ(a.C_AUTH_IDX, 0u);
    EXPECT_STREQ(a.C_SIP_AUTH, "");

    // The host variables are globals apart from the row object, so they are filled with non-zero
    // values here and cleared through their own method.
    memset(&R_CSCF_OVLD_CONF_C_DESCR, 0x7F, sizeof(R_CSCF_OVLD_CONF_C_DESCR));
    R_CSCF_OVLD_CONF_C_METHOD = 3;
    R_CSCF_OVLD_CONF_VCID = 9;
    R_CSCF_OVLD_CONF_C_MAN_GAP_CRI = 9;
    o.mSetHostVarZero();
    // Unlike mSetZero(), this method clears the enumeration column as well.
    EXPECT_EQ(R_CSCF_OVLD_CONF_C_METHOD | R_CSCF_OVLD_CONF_VCID | R_CSCF_OVLD_CONF_C_MAN_GAP_CRI, 0u);
    EXPECT_EQ(R_CSCF_OVLD_CONF_C_DESCR.len, 0);
    // The whole array must be zero, not only its first character.
    for (char c : R_CSCF_OVLD_CONF_C_DESCR.arr)
        EXPECT_EQ(c, '\0');

    // Construction and destruction leave storage as it was.
    alignas(R_CSCF_NUM_PLAN) unsigned char buf[sizeof(R_CSCF_NUM_PLAN)];
    memset(buf, 0x5A, sizeof(buf));
    {
        // Written without parentheses on purpose of the check: R_CSCF_NUM_PLAN() could zero the
        // storage by the rules of the language and hide whether the constructor does.
        // mSetDefaultVal() must not change a byte of this row either.
        auto* p = new (buf) R_CSCF_NUM_PLAN;
        p->mSetDefaultVal();
        p->~R_CSCF_NUM_PLAN();
    }
    for (unsigned char b : buf)
        EXPECT_EQ(b, 0x5A);
}

} // namespace
