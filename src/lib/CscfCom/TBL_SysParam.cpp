// The database side of the system-parameter tables: one engine that builds
// every statement from a table's description and runs it through the
// embedded-SQL runtime on the main connection.
#include "CscfCom/TBL_SysParam.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <string>

#include "BASE/Util/ULog.h"
#include "CFS/XDI/Xdi/XdiSql.h"
#include "CFS/XDI/Xdi/XdiString.h"

// __VA_OPT__ drops the comma when a message has no arguments, so a plain text compiles too.
#define TLOG(lev, fmt, ...) ULOG(lev, MOD_APP, "TBL_SysParam", fmt __VA_OPT__(, ) __VA_ARGS__)

// The host variables, one global per column, through which rows pass between records and the SQL
// runtime. Each table has a single set, so an insert or fetch overwrites what the last one left. A
// text is declared one longer than its column: ulpVarchar<41> serves the 40 characters of C_VALUE.
// The column macros find these by name, as table, underscore, column.
xui16          R_CSCF_SYSTEM_INFO_VCID;
xi32           R_CSCF_SYSTEM_INFO_C_SYSTEMINFO_TYPE;
ulpVarchar<41> R_CSCF_SYSTEM_INFO_C_VALUE;
ulpVarchar<65> R_CSCF_SYSTEM_INFO_C_DESCR;

xui16          R_CSCF_TIMER_INFO_VCID;
xi32           R_CSCF_TIMER_INFO_C_TIMER_ID;
xi32           R_CSCF_TIMER_INFO_C_VALUE_TYPE;
xui32          R_CSCF_TIMER_INFO_C_VALUE;
xui32          R_CSCF_TIMER_INFO_C_MIN_VALUE;
xui32          R_CSCF_TIMER_INFO_C_MAX_VALUE;
xui32          R_CSCF_TIMER_INFO_C_DEF_VALUE;
ulpVarchar<65> R_CSCF_TIMER_INFO_C_DESCR;

xui16          R_CSCF_HOME_DOMAIN_VCID;
ulpVarchar<65> R_CSCF_HOME_DOMAIN_C_DOMAIN;
xui32          R_CSCF_HOME_DOMAIN_C_DEF_AUTH_TYPE;
xui16          R_CSCF_HOME_DOMAIN_C_DOMAIN_SHM_IDX;
ulpVarchar<65> R_CSCF_HOME_DOMAIN_C_DESCR;

xui16          R_CSCF_AUTH_DATA_VCID;
xui32          R_CSCF_AUTH_DATA_C_AUTH_IDX;
ulpVarchar<33> R_CSCF_AUTH_DATA_C_SIP_AUTH;
ulpVarchar<33> R_CSCF_AUTH_DATA_C_DIA_AUTH;

xui16          R_CSCF_OVLD_CONF_VCID;
xui16          R_CSCF_OVLD_CONF_C_HOST_ID;
xi32           R_CSCF_OVLD_CONF_C_METHOD;
xui32          R_CSCF_OVLD_CONF_C_MAN_CPS;
xui32          R_CSCF_OVLD_CONF_C_MAN_RPS;
xui32          R_CSCF_OVLD_CONF_C_MAN_CPU_MIN;
xui32          R_CSCF_OVLD_CONF_C_MAN_CPU_MAJ;
xui32          R_CSCF_OVLD_CONF_C_MAN_CPU_CRI;
xui32          R_CSCF_OVLD_CONF_C_MAN_GAP_MIN;
xui32          R_CSCF_OVLD_CONF_C_MAN_GAP_MAJ;
xui32          R_CSCF_OVLD_CONF_C_MAN_GAP_CRI;
ulpVarchar<65> R_CSCF_OVLD_CONF_C_DESCR;

xui16          R_CSCF_NUM_PLAN_VCID;
xui32          R_CSCF_NUM_PLAN_C_NUMPLAN_IDX;
xi32           R_CSCF_NUM_PLAN_C_REQURI_NUM_TYPE;
xi32           R_CSCF_NUM_PLAN_C_TO_HDR_NUM_TYPE;
ulpVarchar<11> R_CSCF_NUM_PLAN_C_COUNTRY_CODE;
ulpVarchar<11> R_CSCF_NUM_PLAN_C_TOLL_ACCESS_CODE;
ulpVarchar<11> R_CSCF_NUM_PLAN_C_INTL_ACCESS_CODE;
ulpVarchar<11> R_CSCF_NUM_PLAN_C_VIDEO_ACCESS_CODE;

namespace {

// Short names that keep the flag columns of the tables below readable.
constexpr Boolean Y = uTrue;
constexpr Boolean N = uFalse;

// VCID is one byte in the record but two in the host variable, so the offset and the pointer lead
// to different widths; toHostVars and fromHostVars convert. It is not a key, so tblUpdate writes
// it as well.
#define COL_VCID(T) {"VCID", tblCol_VCID, "NUMERIC(3)", 0, N, N, N, N, offsetof(T, VCID), &T##_VCID}
// C serves as SQL column name, record member and host variable suffix at once, so renaming one
// means renaming all three. The keep flag has an effect only on enum columns, in tblSetZero.
#define COL(T, C, kind, sql, key, keep) {#C, kind, sql, 0, key, keep, N, N, offsetof(T, C), &T##_##C}
// w counts characters without the terminator. Both the record member and the host variable need w
// + 1 bytes, because the copies below put a zero at index w when the text is full.
#define COL_TEXT(T, C, w, key, null) {#C, tblCol_TEXT, nullptr, w, key, N, null, N, offsetof(T, C), &T##_##C}

// The order of entries is the order of columns in CREATE, INSERT and SELECT, and of the host
// variable array. Since all of them walk the same list, position n of the statement always meets
// host variable n.
const TblColDesc kSystemInfo[] = {
    COL_VCID(R_CSCF_SYSTEM_INFO),
    COL(R_CSCF_SYSTEM_INFO, C_SYSTEMINFO_TYPE, tblCol_ENUM, "INTEGER", Y, Y),
    // Item 36 is the GRUU encryption key.
    {"C_VALUE", tblCol_TEXT, nullptr, 40, N, N, N, Y, offsetof(R_CSCF_SYSTEM_INFO, C_VALUE),
     &R_CSCF_SYSTEM_INFO_C_VALUE},
    COL_TEXT(R_CSCF_SYSTEM_INFO, C_DESCR, 64, N, Y),
};

// The two enum columns carry the keep flag, so tblSetZero clears the values and the description
// but leaves the timer id and the value type as they were.
const TblColDesc kTimerInfo[] = {
    COL_VCID(R_CSCF_TIMER_INFO),
    COL(R_CSCF_TIMER_INFO, C_TIMER_ID, tblCol_ENUM, "INTEGER", Y, Y),
    COL(R_CSCF_TIMER_INFO, C_VALUE_TYPE, tblCol_ENUM, "INTEGER", N, Y),
    COL(R_CSCF_TIMER_INFO, C_VALUE, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_TIMER_INFO, C_MIN_VALUE, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_TIMER_INFO, C_MAX_VALUE, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_TIMER_INFO, C_DEF_VALUE, tblCol_U32, "NUMERIC(10)", N, N),
    COL_TEXT(R_CSCF_TIMER_INFO, C_DESCR, 64, N, Y),
};

// Two key columns, which gives PRIMARY KEY (C_DOMAIN, C_DOMAIN_SHM_IDX). An update therefore
// changes neither of them, only VCID, C_DEF_AUTH_TYPE and C_DESCR.
const TblColDesc kHomeDomain[] = {
    COL_VCID(R_CSCF_HOME_DOMAIN),
    COL_TEXT(R_CSCF_HOME_DOMAIN, C_DOMAIN, 64, Y, N),
    COL(R_CSCF_HOME_DOMAIN, C_DEF_AUTH_TYPE, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_HOME_DOMAIN, C_DOMAIN_SHM_IDX, tblCol_U16, "NUMERIC(5)", Y, N),
    COL_TEXT(R_CSCF_HOME_DOMAIN, C_DESCR, 64, N, Y),
};

const TblColDesc kAuthData[] = {
    COL_VCID(R_CSCF_AUTH_DATA),
    COL(R_CSCF_AUTH_DATA, C_AUTH_IDX, tblCol_U32, "NUMERIC(10)", Y, N),
    COL_TEXT(R_CSCF_AUTH_DATA, C_SIP_AUTH, 32, N, N),
    COL_TEXT(R_CSCF_AUTH_DATA, C_DIA_AUTH, 32, N, N),
};

// With 12 columns this is the longest list here, still well under MAX_COLS.
const TblColDesc kOvldConf[] = {
    COL_VCID(R_CSCF_OVLD_CONF),
    COL(R_CSCF_OVLD_CONF, C_HOST_ID, tblCol_U16, "NUMERIC(5)", Y, N),
    COL(R_CSCF_OVLD_CONF, C_METHOD, tblCol_ENUM, "INTEGER", N, Y),
    COL(R_CSCF_OVLD_CONF, C_MAN_CPS, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_OVLD_CONF, C_MAN_RPS, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_OVLD_CONF, C_MAN_CPU_MIN, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_OVLD_CONF, C_MAN_CPU_MAJ, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_OVLD_CONF, C_MAN_CPU_CRI, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_OVLD_CONF, C_MAN_GAP_MIN, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_OVLD_CONF, C_MAN_GAP_MAJ, tblCol_U32, "NUMERIC(10)", N, N),
    COL(R_CSCF_OVLD_CONF, C_MAN_GAP_CRI, tblCol_U32, "NUMERIC(10)", N, N),
    COL_TEXT(R_CSCF_OVLD_CONF, C_DESCR, 64, N, N),
};

const TblColDesc kNumPlan[] = {
    COL_VCID(R_CSCF_NUM_PLAN),
    COL(R_CSCF_NUM_PLAN, C_NUMPLAN_IDX, tblCol_U32, "NUMERIC(10)", Y, N),
    COL(R_CSCF_NUM_PLAN, C_REQURI_NUM_TYPE, tblCol_ENUM, "INTEGER", N, Y),
    COL(R_CSCF_NUM_PLAN, C_TO_HDR_NUM_TYPE, tblCol_ENUM, "INTEGER", N, Y),
    COL_TEXT(R_CSCF_NUM_PLAN, C_COUNTRY_CODE, 10, N, Y),
    COL_TEXT(R_CSCF_NUM_PLAN, C_TOLL_ACCESS_CODE, 10, N, Y),
    COL_TEXT(R_CSCF_NUM_PLAN, C_INTL_ACCESS_CODE, 10, N, Y),
    COL_TEXT(R_CSCF_NUM_PLAN, C_VIDEO_ACCESS_CODE, 10, N, Y),
};

#undef COL_VCID
#undef COL
#undef COL_TEXT

// One byte is kept back for the terminator that putStmt copies along with the text.
constexpr xsize_t MAX_STMT_LEN = XDI_SQL_BUF_SIZE - 1;
constexpr xsize_t MAX_DEF_LEN = XDI_STRING_SIZE - 1;
constexpr xsize_t MAX_INDEX_NAME = 40;
// Size of the array in Hv. hostVars stops at this bound while the statement builders run over all
// columns, so a table with more than 32 columns would need it raised to keep marks and variables
// equal in number.
constexpr xi32    MAX_COLS = 32;

// The statement in sql_stmt as it may be logged: the same text with the
// secret literals masked.
std::string gSentStmt;
std::string gLoggedStmt;

const xc8* loggedStmt()
{
    // The masked text is used only while sql_stmt still holds what putStmt last stored. If
    // something else has written the buffer since, the masked copy belongs to another statement
    // and the buffer itself is shown.
    return gSentStmt == sql_stmt ? gLoggedStmt.c_str() : sql_stmt;
}

// One buffer shared by the quoting, CREATE, DROP and index code. Each user must call mInit first
// and use or copy the result before the next user starts.
XdiString& builder()
{
    static XdiString b;
    return b;
}

// A standard SQL literal; false when it does not fit the builder.
bool quoted(const xc8* text, std::string& out)
{
    XdiString& b = builder();
    b.mInit();
    b.mAppendQuoted(text);
    // Tested before appending, so out is unchanged when the literal does not fit.
    if (b.mIsOverflow())
        return false;
    out += b.mGet();
    return true;
}

// Every statement this engine runs through emsql is placed in sql_stmt here. On failure the buffer
// still holds the previous statement, so callers must return without executing.
XdiRtn putStmt(const xc8* m, const std::string& text, const std::string& logged)
{
    // Refused instead of cut: a shortened UPDATE or DELETE could lose part of its condition.
    if (text.size() > MAX_STMT_LEN) {
        TLOG(LOG_MAJ, "%s> FAIL: statement too long (%zu)", m, text.size());
        return xdiRtn_SQL_ERROR;
    }
    memcpy(sql_stmt, text.c_str(), text.size() + 1);
    // Kept together with the logged form so that loggedStmt can tell whether the two still belong
    // to each other.
    gSentStmt = text;
    gLoggedStmt = logged;
    return xdiRtn_SUCCESS;
}

// Builds the where clause (" WHERE <text>", or nothing for an empty format)
// from a constant format whose arguments are typed: numbers printed by their
// type, %s only from an SqlText, which becomes a quoted literal.
XdiRtn whereClause(const xc8* m, const xc8* fmt, TblWhereArgs args, std::string& out)
{
    out.clear();
    // Null is an error, not "no condition". To reach all rows a caller has to pass an empty format
    // on purpose.
    if (fmt == nullptr) {
        TLOG(LOG_MAJ, "%s> FAIL: no where format", m);
        return xdiRtn_INVALID_VALUE;
    }
    std::string        w;
    const TblWhereArg* a = args.begin();
    const TblWhereArg* end = args.end();
    for (const xc8* p = fmt; *p != '\0'; p++) {
        // Stops a long format early; the size test after the loop then reports it. That test must
        // come before the one for unused arguments, since leaving early can leave some over.
        if (w.size() > MAX_STMT_LEN)
            break;
        if (*p != '%') {
            w += *p;
            continue;
        }
        // Step to the character after the percent sign. "%%" gives one '%' and takes no argument.
        p++;
        if (*p == '%') {
            w += '%';
            continue;
        }
        // The l is accepted and ignored, because the argument carries its own type: "%ld" and "%d"
        // print the same.
        bool isLong = *p == 'l';
        if (isLong)
            p++;
        xc8 conv = *p;
        // Also refuses a format that ends in '%', where the loop would otherwise step past the
        // terminator, and one with too few arguments. Widths and "%lld" fail as well, since
        // neither '5' nor a second 'l' is a known conversion.
        if (conv == '\0' || a == end || !(conv == 'd' || conv == 'i' || conv == 'u' || conv == 's') ||
            (isLong && conv == 's')) {
            TLOG(LOG_MAJ, "%s> FAIL: where format refused (%s)", m, fmt);
            return xdiRtn_INVALID_VALUE;
        }
        // A text needs %s and a number needs one of the others. Signedness is not compared: a
        // signed -1 under %u prints as -1.
        if ((conv == 's') != (a->mKind == TblWhereArg::TEXT) || (conv == 's' && a->mText == nullptr)) {
            TLOG(LOG_MAJ, "%s> FAIL: where argument does not match (%s)", m, fmt);
            return xdiRtn_INVALID_VALUE;
        }
        // The literal brings its own quotes, so the format must not add any: "C_DOMAIN = %s" with
        // the text a.b becomes C_DOMAIN = 'a.b'.
        if (conv == 's') {
            if (!quoted(a->mText, w)) {
                TLOG(LOG_MAJ, "%s> FAIL: where text too long", m);
                return xdiRtn_SQL_ERROR;
            }
        } else {
            w += a->mKind == TblWhereArg::SIGNED ? std::to_string(a->mSigned) : std::to_string(a->mUnsigned);
        }
        a++;
    }
    if (w.size() > MAX_STMT_LEN) {
        TLOG(LOG_MAJ, "%s> FAIL: where text too long (%zu)", m, w.size());
        return xdiRtn_SQL_ERROR;
    }
    // Left-over arguments mean that format and call disagree, and a condition may be missing, so
    // nothing is run.
    if (a != end) {
        TLOG(LOG_MAJ, "%s> FAIL: where arguments do not match (%s)", m, fmt);
        return xdiRtn_INVALID_VALUE;
    }
    // "C_TIMER_ID = %d" with 7 gives " WHERE C_TIMER_ID = 7". An empty result adds no clause, and
    // the statement then covers the whole table.
    if (!w.empty())
        out = " WHERE " + w;
    return xdiRtn_SUCCESS;
}

const xc8* member(const void* rec, const TblColDesc& c)
{
    return (const xc8*)rec + c.mOffset;
}

xc8* member(void* rec, const TblColDesc& c)
{
    return (xc8*)rec + c.mOffset;
}

// Holds pointers into the global host variables, not the values, so it can be returned by value
// and built before or after those are filled.
struct Hv {
    ulpHostVar e[MAX_COLS];
    xi32       n = 0;
};

// Describes each column to the runtime in list order. inOut is 0 when the values go to the
// database and 1 when a fetch fills them.
Hv hostVars(const TblDesc& d, xi32 inOut)
{
    Hv h;
    // Fields not set below must be zero; the enum case relies on this for mUnsign and so is bound
    // as signed.
    memset(h.e, 0, sizeof(h.e));
    for (xi32 i = 0; i < d.mColCnt && i < MAX_COLS; i++) {
        const TblColDesc& c = d.mCols[i];
        ulpHostVar&       e = h.e[h.n++];
        e.mHostVar = c.mHostVar;
        e.mInOut = inOut;
        switch (c.mKind) {
        case tblCol_VCID:
        case tblCol_U16:
            e.mType = ULP_HV_SHORT;
            e.mSizeof = 2;
            e.mUnsign = 1;
            break;
        case tblCol_U32:
            e.mType = ULP_HV_INT;
            e.mSizeof = 4;
            e.mUnsign = 1;
            break;
        case tblCol_ENUM:
            e.mType = ULP_HV_INT;
            e.mSizeof = 4;
            break;
        case tblCol_TEXT:
            e.mType = ULP_HV_VARCHAR;
            e.mHostInd = c.mHostVar; // len leads the record
            // The sizes include the terminator: width 40 is given as 41, matching ulpVarchar<41>.
            e.mLen = e.mMaxlen = c.mWidth + 1;
            break;
        }
    }
    return h;
}

// The descriptor holds only an untyped pointer, and ulpVarchar differs in type for each size. The
// length and, in textArr, the characters are therefore reached by their offset.
xi32* textLen(const TblColDesc& c)
{
    return (xi32*)c.mHostVar;
}

xc8* textArr(const TblColDesc& c)
{
    return (xc8*)c.mHostVar + ULP_VARCHAR_ARR_OFF;
}

// Loads the record into the host variables before an insert. The members are copied by width, so
// the record must have the layout the descriptor's offsets were taken from.
void toHostVars(const TblDesc& d, const void* rec)
{
    for (xi32 i = 0; i < d.mColCnt; i++) {
        const TblColDesc& c = d.mCols[i];
        const xc8*        m = member(rec, c);
        switch (c.mKind) {
        case tblCol_VCID:
            *(xui16*)c.mHostVar = *(const xui8*)m;
            break;
        case tblCol_U16:
            memcpy(c.mHostVar, m, 2);
            break;
        case tblCol_U32:
        case tblCol_ENUM:
            memcpy(c.mHostVar, m, 4);
            break;
        case tblCol_TEXT: {
            // The member may never have been set: copy at most its width.
            xsize_t n = strnlen(m, (xsize_t)c.mWidth);
            memcpy(textArr(c), m, n);
            // n is at most mWidth and the array has mWidth + 1 bytes, so this fits: at width 10 a
            // full text fills 0 to 9 and the zero goes to 10.
            textArr(c)[n] = '\0';
            *textLen(c) = (xi32)n;
            break;
        }
        }
    }
}

// The way back after a fetch. It does not check that the fetch worked; tblSelect and tblSelectNext
// call it only after judge reports success.
void fromHostVars(const TblDesc& d, void* rec)
{
    for (xi32 i = 0; i < d.mColCnt; i++) {
        const TblColDesc& c = d.mCols[i];
        xc8*              m = member(rec, c);
        switch (c.mKind) {
        // Only the low byte fits the record: a stored 300 would come back as 44.
        case tblCol_VCID:
            *(xui8*)m = (xui8)(*(xui16*)c.mHostVar & 0xFF);
            break;
        case tblCol_U16:
            memcpy(m, c.mHostVar, 2);
            break;
        case tblCol_U32:
        case tblCol_ENUM:
            memcpy(m, c.mHostVar, 4);
            break;
        case tblCol_TEXT: {
            xi32    len = *textLen(c);
            // The length field also serves as the indicator, so a negative value, the usual mark
            // for NULL, gives an empty text. Otherwise the copy is limited by the reported length,
            // the column width and the first zero byte, whichever is shortest.
            xsize_t n = len < 0 ? 0 : strnlen(textArr(c), std::min((xsize_t)len, (xsize_t)c.mWidth));
            memcpy(m, textArr(c), n);
            m[n] = '\0';
            break;
        }
        }
    }
}

// tblInsert and tblSelect both prepare under this name, so one replaces the other's statement for
// the same table.
std::string stmtName(const TblDesc& d)
{
    return std::string("STMT_") + d.mName;
}

// tblSelectNext finds the cursor that tblSelect opened by this name alone, such as
// CUR_R_CSCF_AUTH_DATA. There is thus one cursor name per table, and a new select on that table
// ends the previous scan.
std::string curName(const TblDesc& d)
{
    return std::string("CUR_") + d.mName;
}

// Fills one request for the embedded-SQL runtime and runs it on pConnName, which prologue must
// have set. It returns nothing; the outcome is left in the shared status areas for judge.
void emsql(xi32 type, const xc8* stmtname = nullptr, const xc8* curname = nullptr, Hv* hv = nullptr,
           xi32 sqlinfo = 0)
{
    static xi16 opts[10] = {0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    ulpSqlstmt  s;
    memset(&s, 0, sizeof(s));
    s.stmttype = type;
    // Only these two kinds carry SQL text, taken from sql_stmt. The others refer to a statement or
    // cursor by name, so putStmt must come before a PREPARE.
    if (type == ULP_STMT_PREPARE || type == ULP_STMT_EXEC_IMMEDIATE)
        s.stmt = sql_stmt;
    s.stmtname = (char*)stmtname;
    s.curname = (char*)curname;
    if (hv != nullptr) {
        s.hostvalue = hv->e;
        s.numofhostvar = hv->n;
    }
    s.sqlinfo = sqlinfo;
    s.cursorsensitivity = 1;
    // The same three areas that judge reads. Each call hands them over again, so judge has to run
    // before another emsql call.
    s.sqlcaerr = ulpGetSqlca();
    s.sqlcodeerr = ulpGetSqlcode();
    s.sqlstateerr = ulpGetSqlstate();
    s.esqlopts = opts;
    ulpDoEmsql(pConnName, &s, nullptr);
}

// Must succeed before the first emsql call of an operation. Writers pass true to have the
// autocommit setting applied first; the selects pass false and leave it alone.
XdiRtn prologue(const xc8* m, bool autoCommit)
{
    if (gXdiConn.mDbConn.mConnStatus == 0) {
        // Cleared so that no later call goes out under the name of a connection that is down.
        pConnName = nullptr;
        return xdiRtn_INVAILD_HANDLE;
    }
    pConnName = gXdiConn.mDbConn.mConnName;
    TLOG(LOG_DEB3, "%s> conn(%s)", m, pConnName);
    if (autoCommit)
        emsql(ULP_STMT_AUTOCOMMIT, nullptr, nullptr, nullptr, gAutoCommitFlag == uTrue ? 1 : 0);
    return xdiRtn_SUCCESS;
}

// Turns the status of the last emsql call into a return code and logs it with the masked
// statement.
XdiRtn judge(const xc8* m)
{
    ulpSqlca*  ca = ulpGetSqlca();
    xi32       code = ca->sqlcode;
    xi32       native = *ulpGetSqlcode();
    const xc8* state = ulpGetSqlstate();
    if (code == 0)
        return xdiRtn_SUCCESS;
    // 100 is the SQL code for "no row": a search without a match or the end of a scan. It is a
    // normal result, hence the debug level.
    if (code == 100) {
        TLOG(LOG_DEB0, "%s> [%d:%s] str(%s) SQL(%s)", m, native, state, ca->sqlerrm.sqlerrmc, loggedStmt());
        return xdiRtn_NO_DATA;
    }
    if (code == -1 || code == -2 || code == 1) {
        TLOG(LOG_MAJ, "%s> FAIL: [%d:%s] str(%s) SQL(%s)", m, native, state, ca->sqlerrm.sqlerrmc, loggedStmt());
        // SQLSTATE class 08 means a connection error. The main connection is closed here, and
        // callers get their own code to tell a lost link from a bad statement.
        if (strncmp(state, "08", 2) == 0) {
            gXdiConn.mCloseDbConn();
            return xdiRtn_DISCONNECTED;
        }
        return xdiRtn_SQL_ERROR;
    }
    TLOG(LOG_MAJ, "%s> FAIL: unknown sqlcode(%d) SQLSTATE(%s)", m, code, state);
    return xdiRtn_SQL_ERROR;
}

// For the auth table: SELECT VCID, C_AUTH_IDX, C_SIP_AUTH, C_DIA_AUTH FROM R_CSCF_AUTH_DATA, then
// the clause, which brings its own leading blank.
std::string selectText(const TblDesc& d, const std::string& clause)
{
    std::string s = "SELECT ";
    for (xi32 i = 0; i < d.mColCnt; i++)
        s += std::string(i == 0 ? "" : ", ") + d.mCols[i].mName;
    return s + " FROM " + d.mName + clause;
}

// Writes the CREATE TABLE text into b. Each column ends with a comma because the key constraint
// follows it, so that constraint must stay last and a table needs at least one key column.
bool definition(const TblDesc& d, XdiString& b)
{
    b.mInit();
    b << "CREATE TABLE " << d.mName << " (";
    std::string keys;
    for (xi32 i = 0; i < d.mColCnt; i++) {
        const TblColDesc& c = d.mCols[i];
        if (c.mKind == tblCol_TEXT)
            b << " " << c.mName << " VARCHAR(" << c.mWidth << (c.mNullable == uTrue ? ") NULL," : "),");
        else
            b << " " << c.mName << " " << c.mSqlType << ",";
        if (c.mKey == uTrue)
            keys += std::string(keys.empty() ? "" : ", ") + c.mName;
    }
    b << " CONSTRAINT " << d.mName << "_PK PRIMARY KEY (" << keys.c_str() << ")";
    b << " )";
    // One test at the end covers all the appends above.
    return b.mIsOverflow() != uTrue;
}

// Index and column names go into the statement without quotes, so only letters, digits and
// underscores are let through: "_A1" passes, "1A" and "A)" do not. The casts are needed because
// isalpha and isalnum are undefined for negative char values.
bool isIdent(const xc8* p, xsize_t len)
{
    if (len == 0 || !(isalpha((unsigned char)p[0]) || p[0] == '_'))
        return false;
    for (xsize_t i = 1; i < len; i++)
        if (!(isalnum((unsigned char)p[i]) || p[i] == '_'))
            return false;
    return true;
}

// Identifiers separated by commas and blanks.
bool isColumnList(const xc8* cols)
{
    // Stays false for a list of only commas and blanks, which is refused. The order of separators
    // is not checked: "C_A DESC" passes as two identifiers, and the database judges the rest.
    bool any = false;
    for (const xc8* p = cols; *p != '\0';) {
        if (*p == ',' || *p == ' ') {
            p++;
            continue;
        }
        const xc8* s = p;
        while (*p != '\0' && *p != ',' && *p != ' ')
            p++;
        if (!isIdent(s, (xsize_t)(p - s)))
            return false;
        any = true;
    }
    return any;
}

// Without a name the text goes to the call that takes no connection argument.
XdiRtn execOn(const xc8* connName, const xc8* text)
{
    return connName == nullptr ? xdiDbSQLExecuteText(text) : xdiDbSQLExecuteText(connName, text);
}

} // namespace

// The name here goes into the SQL text and also into the statement and cursor names, so it must be
// unique among the tables.
const TblDesc TBL_R_CSCF_SYSTEM_INFO = {"R_CSCF_SYSTEM_INFO", kSystemInfo, std::size(kSystemInfo)};
const TblDesc TBL_R_CSCF_TIMER_INFO = {"R_CSCF_TIMER_INFO", kTimerInfo, std::size(kTimerInfo)};
const TblDesc TBL_R_CSCF_AUTH_DATA = {"R_CSCF_AUTH_DATA", kAuthData, std::size(kAuthData)};
const TblDesc TBL_R_CSCF_OVLD_CONF = {"R_CSCF_OVLD_CONF", kOvldConf, std::size(kOvldConf)};
const TblDesc TBL_R_CSCF_NUM_PLAN = {"R_CSCF_NUM_PLAN", kNumPlan, std::size(kNumPlan)};
const TblDesc TBL_R_CSCF_HOME_DOMAIN = {"R_CSCF_HOME_DOMAIN", kHomeDomain, std::size(kHomeDomain)};

// Creates the table on each replication connection that is up, then adds it to replication if it
// exists on all of them. Connections that already have the table count as done, so a repeated call
// is harmless to them.
XdiRtn tblCreateTable(const TblDesc& d)
{
    const xc8* m = "mCreateTable";
    if (gXdiConn.mEstablishRepConn(0) <= 0) {
        TLOG(LOG_CRIT, "%s> mEstablishRepConn ERROR: connection not exist", m);
        return xdiRtn_SQL_ERROR;
    }
    xi32 tableCnt = 0;
    for (xi32 repNo = 0; repNo < gXdiConn.mRepCnt; repNo++) {
        // The index is tested first, so mRepConn is not read at 2 or above even if mRepCnt is
        // larger. A skipped connection does not raise tableCnt.
        if (repNo >= 2 || gXdiConn.mRepConn[repNo].mConnStatus == 0) {
            TLOG(LOG_CRIT, "%s> REP CONNECT IS ABNORMAL", m);
            continue;
        }
        const xc8* conn = gXdiConn.mRepConn[repNo].mConnName;
        if (xdiDbExistTable(conn, d.mName, 0) == xdiRtn_EXIST) {
            tableCnt++;
            TLOG(LOG_INFO, "%s> TABLE %s EXIST: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", m, d.mName, conn, repNo,
                 tableCnt, gXdiConn.mRepCnt);
            continue;
        }
        TLOG(LOG_CRIT, "%s> TABLE %s NOT EXIST: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", m, d.mName, conn, repNo,
             tableCnt, gXdiConn.mRepCnt);
        XdiRtn r = xdiRtn_SQL_ERROR;
        // The text stays in the shared builder between these two calls, so nothing that uses
        // builder() may come between them.
        if (definition(d, builder()))
            r = xdiDbSQLExecuteText(conn, builder().mGet());
        else
            TLOG(LOG_MAJ, "%s> FAIL: table definition too long", m);
        if (r == xdiRtn_SUCCESS) {
            tableCnt++;
            TLOG(LOG_INFO, "%s> CREATE TABLE %s SUCCESS: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", m, d.mName, conn,
                 repNo, tableCnt, gXdiConn.mRepCnt);
        } else {
            TLOG(LOG_CRIT, "%s> CREATE TABLE %s ERROR: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", m, d.mName, conn,
                 repNo, tableCnt, gXdiConn.mRepCnt);
        }
    }
    // Replication needs a name and the table on every connection. With mRepCnt 2 and one
    // connection down, tableCnt is 1: the table is not added to replication, yet the result is
    // success because one copy exists.
    if (gXdiConn.mConnScfg.mRepName[0] == '\0' || tableCnt != gXdiConn.mRepCnt) {
        gXdiConn.mCloseRepConn();
        return tableCnt > 0 ? xdiRtn_SUCCESS : xdiRtn_NOT_EXIST;
    }
    if (gXdiConn.mEstablishRepConn(1) <= 0) {
        TLOG(LOG_CRIT, "%s> mEstablishRepConn ERROR: connection not exist", m);
        return xdiRtn_SQL_ERROR;
    }
    // From here the result is that of the replication step, so an error can be returned although
    // the tables themselves were created.
    XdiRtn r = xdiAddReplication(d.mName, 0);
    if (r != xdiRtn_SUCCESS)
        TLOG(LOG_CRIT, "%s> ALTER REPLICATION ADD ERROR", m);
    else
        TLOG(LOG_CRIT, "%s> ALTER REPLICATION ADD SUCCESS", m);
    gXdiConn.mCloseRepConn();
    return r;
}

// Works in the reverse order of tblCreateTable: the table leaves replication first and is dropped
// on each connection afterwards. A failure to leave replication is logged and the drop is still
// tried.
XdiRtn tblDropTable(const TblDesc& d)
{
    const xc8* m = "mDropTable";
    if (gXdiConn.mEstablishRepConn(1) <= 0) {
        TLOG(LOG_CRIT, "%s> mEstablishRepConn ERROR: connection not exist", m);
        return xdiRtn_SQL_ERROR;
    }
    if (gXdiConn.mConnScfg.mRepName[0] != '\0') {
        XdiRtn r = xdiDelReplication(d.mName, 0);
        if (r != xdiRtn_SUCCESS)
            TLOG(LOG_CRIT, "%s> ALTER REPLICATION DROP ERROR(%d)", m, (int)r);
    }
    gXdiConn.mCloseRepConn();
    if (gXdiConn.mEstablishRepConn(0) <= 0) {
        TLOG(LOG_CRIT, "%s> mEstablishRepConn ERROR: connection not exist", m);
        return xdiRtn_SQL_ERROR;
    }
    // Keeps the last error: if the first drop fails and the second succeeds, the failure is still
    // returned. A connection that is down is only logged and does not change the result.
    XdiRtn result = xdiRtn_SUCCESS;
    for (xi32 repNo = 0; repNo < gXdiConn.mRepCnt; repNo++) {
        if (repNo >= 2 || gXdiConn.mRepConn[repNo].mConnStatus == 0) {
            TLOG(LOG_CRIT, "%s> REP CONNECT IS ABNORMAL", m);
            continue;
        }
        XdiString& b = builder();
        b.mInit();
        b << "DROP TABLE " << d.mName;
        XdiRtn r = xdiDbSQLExecuteText(gXdiConn.mRepConn[repNo].mConnName, b.mGet());
        if (r != xdiRtn_SUCCESS) {
            result = r;
            TLOG(LOG_CRIT, "%s> DROP TABLE %s ERROR(%d)", m, d.mName, (int)r);
        } else {
            TLOG(LOG_CRIT, "%s> DROP TABLE %s SUCCESS(%d)", m, d.mName, 0);
        }
    }
    gXdiConn.mCloseRepConn();
    return result;
}

// Sends the record through host variables, one question mark per column, for example VALUES
// (?,?,?,?) for the four auth columns. The text holds no values, so the same string serves for the
// log.
XdiRtn tblInsert(const TblDesc& d, const void* rec)
{
    const xc8* m = "mInsert";
    toHostVars(d, rec);
    std::string text = std::string("INSERT INTO ") + d.mName + " (";
    std::string marks;
    for (xi32 i = 0; i < d.mColCnt; i++) {
        text += std::string(i == 0 ? "" : ",") + d.mCols[i].mName;
        marks += i == 0 ? "?" : ",?";
    }
    text += ") VALUES (" + marks + ")";
    XdiRtn r = putStmt(m, text, text);
    if (r != xdiRtn_SUCCESS)
        return r;
    if ((r = prologue(m, true)) != xdiRtn_SUCCESS)
        return r;
    // Held in a variable because both calls below use its characters.
    std::string st = stmtName(d);
    emsql(ULP_STMT_PREPARE, st.c_str());
    Hv hv = hostVars(d, 0);
    emsql(ULP_STMT_EXECUTE, st.c_str(), nullptr, &hv);
    return judge(m);
}

// Writes the values as literals and leaves the host variables alone. Each non-key column is set,
// so the record must be complete: a member the caller did not fill overwrites the stored value.
XdiRtn tblUpdate(const TblDesc& d, const void* rec, const xc8* whereCond, TblWhereArgs args)
{
    const xc8*  m = "mUpdate";
    std::string clause;
    XdiRtn      r = whereClause(m, whereCond, args, clause);
    if (r != xdiRtn_SUCCESS)
        return r;
    std::string text = std::string("UPDATE ") + d.mName + " SET ";
    std::string logged = text;
    bool        first = true;
    for (xi32 i = 0; i < d.mColCnt; i++) {
        const TblColDesc& c = d.mCols[i];
        // Key columns are left out even if the record differs from the row, so a key cannot be
        // changed this way; the condition alone picks the rows.
        if (c.mKey == uTrue)
            continue;
        std::string head = std::string(first ? "" : ", ") + c.mName + " = ";
        std::string value;
        const xc8*  p = member(rec, c);
        first = false;
        switch (c.mKind) {
        case tblCol_VCID:
            value = std::to_string((int)*(const xui8*)p);
            break;
        case tblCol_U16: {
            xui16 v;
            memcpy(&v, p, 2);
            value = std::to_string((unsigned)v);
            break;
        }
        case tblCol_U32:
        case tblCol_ENUM: {
            xui32 v;
            memcpy(&v, p, 4);
            value = std::to_string(v);
            break;
        }
        case tblCol_TEXT:
            // The member may lack a terminator, so at most mWidth bytes are taken before quoting.
            quoted(std::string(p, strnlen(p, (xsize_t)c.mWidth)).c_str(), value);
            break;
        }
        text += head + value;
        // The secret is hidden by column, not by row, so C_VALUE of the system table is masked for
        // each item. The condition is logged as it is.
        logged += head + (c.mSecret == uTrue ? std::string("'****'") : value);
    }
    text += " " + clause;
    logged += " " + clause;
    if ((r = putStmt(m, text, logged)) != xdiRtn_SUCCESS)
        return r;
    if ((r = prologue(m, true)) != xdiRtn_SUCCESS)
        return r;
    emsql(ULP_STMT_EXEC_IMMEDIATE);
    return judge(m);
}

// An empty format removes all rows of the table; a null one is refused by whereClause before
// anything is sent.
XdiRtn tblDelete(const TblDesc& d, const xc8* whereCond, TblWhereArgs args)
{
    const xc8*  m = "mDelete";
    std::string clause;
    XdiRtn      r = whereClause(m, whereCond, args, clause);
    if (r != xdiRtn_SUCCESS)
        return r;
    std::string text = std::string("DELETE FROM ") + d.mName + clause;
    if ((r = putStmt(m, text, text)) != xdiRtn_SUCCESS)
        return r;
    if ((r = prologue(m, true)) != xdiRtn_SUCCESS)
        return r;
    emsql(ULP_STMT_EXEC_IMMEDIATE);
    return judge(m);
}

// Opens a cursor and returns the first row; tblSelectNext brings the others. rec is written only
// on success, so after "no data" or an error it still has its old content.
XdiRtn tblSelect(const TblDesc& d, void* rec, const xc8* whereCond, TblWhereArgs args)
{
    const xc8*  m = "mSelect";
    std::string clause;
    XdiRtn      r = whereClause(m, whereCond, args, clause);
    if (r != xdiRtn_SUCCESS)
        return r;
    std::string text = selectText(d, clause);
    if ((r = putStmt(m, text, text)) != xdiRtn_SUCCESS)
        return r;
    if ((r = prologue(m, false)) != xdiRtn_SUCCESS)
        return r;
    // The host variables may still hold an earlier row or insert; clearing them keeps old values
    // out of this result.
    tblSetHostVarZero(d);
    std::string st = stmtName(d), cur = curName(d);
    // A previous scan of this table may have been left open, as nothing else here closes the
    // cursor. The outcome is ignored because on a first select there is nothing to close.
    emsql(ULP_STMT_CLOSE, nullptr, cur.c_str());
    emsql(ULP_STMT_PREPARE, st.c_str());
    emsql(ULP_STMT_DECLARE, st.c_str(), cur.c_str());
    emsql(ULP_STMT_OPEN, nullptr, cur.c_str());
    Hv hv = hostVars(d, 1);
    // The cursor must be prepared, declared and opened in that order before this. judge then looks
    // at the status left by the fetch.
    emsql(ULP_STMT_FETCH, nullptr, cur.c_str(), &hv);
    r = judge(m);
    if (r == xdiRtn_SUCCESS)
        fromHostVars(d, rec);
    return r;
}

// Continues the scan of the last tblSelect on the same table, so that call must come first. A
// caller loops until the result is no longer success; xdiRtn_NO_DATA marks the end.
XdiRtn tblSelectNext(const TblDesc& d, void* rec)
{
    const xc8* m = "mSelectNext";
    XdiRtn     r = prologue(m, false);
    if (r != xdiRtn_SUCCESS)
        return r;
    tblSetHostVarZero(d);
    std::string cur = curName(d);
    Hv          hv = hostVars(d, 1);
    emsql(ULP_STMT_FETCH, nullptr, cur.c_str(), &hv);
    r = judge(m);
    if (r == xdiRtn_SUCCESS)
        fromHostVars(d, rec);
    return r;
}

XdiRtn tblCreateIndex(const TblDesc& d, const xc8* connName, const xc8* indexName, Boolean unique, xi32 type,
                      const xc8* columns)
{
    const xc8* m = "mCreateIndex";
    // The limit is tested before strlen and isIdent run, and strnlen looks at no more than 41
    // characters, so an overlong name is found without reading it to its end.
    if (indexName == nullptr || columns == nullptr || strnlen(indexName, MAX_INDEX_NAME + 1) > MAX_INDEX_NAME ||
        !isIdent(indexName, strlen(indexName))) {
        TLOG(LOG_MAJ, "%s> FAIL: index name refused", m);
        return xdiRtn_INVALID_VALUE;
    }
    // Length before content, so isColumnList walks only a text of bounded size.
    if (strnlen(columns, MAX_DEF_LEN + 1) > MAX_DEF_LEN) {
        TLOG(LOG_MAJ, "%s> FAIL: index text too long", m);
        return xdiRtn_SQL_ERROR;
    }
    if (!isColumnList(columns)) {
        TLOG(LOG_MAJ, "%s> FAIL: index column list refused", m);
        return xdiRtn_INVALID_VALUE;
    }
    XdiString& b = builder();
    b.mInit();
    // For a unique index IX on C_DOMAIN this gives CREATE UNIQUE INDEX IX ON R_CSCF_HOME_DOMAIN
    // (C_DOMAIN ) INDEXTYPE IS, followed by the type's name.
    b << "CREATE " << (unique != uFalse ? "UNIQUE " : "") << "INDEX " << indexName << " ON " << d.mName << " "
      << "(" << columns << " ) INDEXTYPE IS " << xdiIdxType2Str(type);
    if (b.mIsOverflow() == uTrue) {
        TLOG(LOG_MAJ, "%s> FAIL: index text too long", m);
        return xdiRtn_SQL_ERROR;
    }
    return execOn(connName, b.mGet());
}

// The table is not needed, because DROP INDEX names only the index. The name passes the same
// checks as in tblCreateIndex.
XdiRtn tblDropIndex(const TblDesc&, const xc8* connName, const xc8* indexName)
{
    if (indexName == nullptr || strnlen(indexName, MAX_INDEX_NAME + 1) > MAX_INDEX_NAME ||
        !isIdent(indexName, strlen(indexName))) {
        TLOG(LOG_MAJ, "%s> FAIL: index name refused", "mDropIndex");
        return xdiRtn_INVALID_VALUE;
    }
    XdiString& b = builder();
    b.mInit();
    b << "DROP INDEX " << indexName;
    return execOn(connName, b.mGet());
}

// Copies whatever the host variables hold now. The caller must know that the last fetch for this
// table succeeded and that no insert or select has reused them since.
void tblFetchedRow(const TblDesc& d, void* rec)
{
    fromHostVars(d, rec);
}

// Clears the record's columns one by one and leaves bytes between members alone. For a text only
// the first byte is set, which makes it empty while the old characters stay behind it.
void tblSetZero(const TblDesc& d, void* rec)
{
    for (xi32 i = 0; i < d.mColCnt; i++) {
        const TblColDesc& c = d.mCols[i];
        xc8*              p = member(rec, c);
        switch (c.mKind) {
        case tblCol_VCID:
            *p = 0;
            break;
        case tblCol_U16:
            memset(p, 0, 2);
            break;
        case tblCol_U32:
            memset(p, 0, 4);
            break;
        case tblCol_ENUM:
            // Enum columns marked keep hold their value, so the record can still say which item or
            // type it is for after being cleared.
            if (c.mKeepOnZero != uTrue)
                memset(p, 0, 4);
            break;
        case tblCol_TEXT:
            *p = '\0';
            break;
        }
    }
}

// Unlike tblSetZero this ignores the keep flag, and VCID takes two bytes here because the host
// variable is wider than the member.
void tblSetHostVarZero(const TblDesc& d)
{
    for (xi32 i = 0; i < d.mColCnt; i++) {
        const TblColDesc& c = d.mCols[i];
        switch (c.mKind) {
        case tblCol_VCID:
        case tblCol_U16:
            memset(c.mHostVar, 0, 2);
            break;
        case tblCol_U32:
        case tblCol_ENUM:
            memset(c.mHostVar, 0, 4);
            break;
        case tblCol_TEXT:
            // Clears the length, the characters and the terminator together, so neither an old
            // length nor old text can be read after a fetch that wrote nothing.
            memset(c.mHostVar, 0, ULP_VARCHAR_ARR_OFF + c.mWidth + 1);
            break;
        }
    }
}
