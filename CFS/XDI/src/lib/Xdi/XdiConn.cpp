// Settings of the database connection, the main connection with fail-over
// between two hosts, and the replication connections.
#include <sys/select.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/UStr.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "XdiInternal.h"

// One process-wide object holds the settings and the state of the main and replication
// connections. xdiDbConnect(iteration) must succeed in mSetup before xdiDbReconnect will use it.
// The other operations below read or change the same object without a lock of their own.
XdiConn gXdiConn;
Boolean gAutoCommitFlag = uTrue;

namespace {

// select with no descriptor sets serves purely as a sleep. A signal may end it early, which does
// no more than bring the next connection attempt forward.
void waitOneSecond()
{
    timeval t{1, 0};
    select(0, nullptr, nullptr, nullptr, &t);
}

// While null, the retry loop of mEstablishDbConn falls back to waitOneSecond.
XdiWaitFn gWaitFn = nullptr;

// Static storage keeps the array alive while a statement refers to it. xdiRunStmt casts the const
// away just to fit the field's type.
const int16_t kEsqlOpts[10] = {0, 1, 1, 0, 0, 0, 0, 0, 0, 0};

// A null source gives an empty string, and a source too long for room is cut but still terminated.
void copyText(xc8* dst, size_t room, const xc8* src)
{
    snprintf(dst, room, "%s", src != nullptr ? src : "");
}

// Decimal 1 to 65535, nothing else.
bool parsePort(const xc8* text, xui16* port)
{
    // Five characters at most keep the value within 99999, so atol cannot overflow. "00080" passes
    // as 80, while "065535" is refused for its length.
    if (text[0] == '\0' || strlen(text) > 5)
        return false;
    // The digit test refuses what atol would let through, such as " 80", "+80" or "80x". The cast
    // is needed because isdigit is undefined for negative char values.
    for (const xc8* p = text; *p != '\0'; p++)
        if (!isdigit((unsigned char)*p))
            return false;
    long v = atol(text);
    if (v < 1 || v > 65535)
        return false;
    *port = (xui16)v;
    return true;
}

// Common exit for the failures in mReadConf: it closes the store that mSetup opened and returns
// uFalse, so a caller can end with one return. The exact cause has to be logged before the call.
Boolean readFail(ScfgRtn r)
{
    (void)r;
    ULOG(LOG_CRIT, MOD_LIBXDI, __FILE__, "%s> mReadConf failed(%d)", "mSetup", 0);
    scfgClose();
    return uFalse;
}

} // namespace

// Passing null brings back the one-second wait.
void xdiSetWaitFn(XdiWaitFn fn)
{
    gWaitFn = fn;
}

// Builds one statement description and runs it on the named connection. Nothing is returned: the
// outcome lies in the areas given by ulpGetSqlca, ulpGetSqlcode and ulpGetSqlstate, so a caller
// must read them before it runs another statement, a disconnect included.
void xdiRunStmt(const char* connName, xi32 kind, const char* text, xi32 sqlinfo, ulpHostVar* hv, xi32 hvNum,
                const char* stmtName, const char* curName)
{
    ulpSqlstmt s;
    // Fields not set below must be zero or null, not stack leftovers.
    memset(&s, 0, sizeof(s));
    s.stmttype = kind;
    s.stmt = (char*)text;
    s.stmtname = (char*)stmtName;
    s.curname = (char*)curName;
    s.hostvalue = hv;
    s.numofhostvar = hvNum;
    s.sqlinfo = sqlinfo;
    s.cursorsensitivity = 1;
    // The result pointers name the same areas that xdiIsConnLost and xdiDbConnect read afterwards.
    s.sqlcaerr = ulpGetSqlca();
    s.sqlcodeerr = ulpGetSqlcode();
    s.sqlstateerr = ulpGetSqlstate();
    s.esqlopts = (int16_t*)kEsqlOpts;
    ulpDoEmsql(connName, &s, nullptr);
}

// SQLSTATE class 08 is the standard's connection exception, so 08001 and 08S01 both count as lost
// while 42000 does not. The answer concerns the latest statement.
Boolean xdiIsConnLost()
{
    const char* st = ulpGetSqlstate();
    return st[0] == '0' && st[1] == '8' ? uTrue : uFalse;
}

// Gives the connections their fixed names: DB_C0 for the main one, REP_C0 and REP_C1 for
// replication. Each name is written after its element is zeroed, otherwise memset would erase it.
XdiConn::XdiConn()
{
    mIsValid = uFalse;
    memset(&mConnScfg, 0, sizeof(mConnScfg));
    memset(&mDbConn, 0, sizeof(mDbConn));
    snprintf(mDbConn.mConnName, sizeof(mDbConn.mConnName), "%s%d", "DB_C", 0);
    mRepCnt = 0;
    for (int i = 0; i < 2; i++) {
        memset(&mRepConn[i], 0, sizeof(mRepConn[i]));
        snprintf(mRepConn[i].mConnName, sizeof(mRepConn[i].mConnName), "%s%d", "REP_C", i);
    }
}

// Opens the configuration store and loads the settings, without connecting. The store stays open
// on success; when reading fails, readFail has already closed it.
Boolean XdiConn::mSetup()
{
    ScfgRtn r = scfgOpen();
    if (r != scfgRtnSucc) {
        XLOG(LOG_CRIT, "scfgOpen failed(%d)", (int)r);
        return uFalse;
    }
    if (!mReadConf())
        return uFalse;
    // Set after the whole configuration was accepted, since xdiDbReconnect takes this flag as
    // proof that the settings can be used.
    mIsValid = uTrue;
    return uTrue;
}

// Reads and checks the parameters in order and stops at the first bad one. It never writes
// mDbHostIdx, so a host picked through xdiChgDbHost survives a new setup.
Boolean XdiConn::mReadConf()
{
    XdiConnScfg& c = mConnScfg;
    xc8          buf[64];
    ScfgRtn      r;
    // A second reading starts the replication list again.
    mRepCnt = 0;

    if ((r = scfgGetSysParamValue("DB_IP_VERSION", buf, sizeof(buf))) != scfgRtnSucc) {
        XLOG(LOG_CRIT, "scfgGetSysParamValue failed(%d): %s %s | %s", (int)r, "DB_IP_VERSION", "IPv4", "IPv6");
        return readFail(r);
    }
    // The mode chosen here governs how every host name below is resolved, so it has to be settled
    // first.
    if (strcasecmp(buf, "IPv4") == 0) {
        c.mIpMode = bkIPvModeV4;
    } else if (strcasecmp(buf, "IPv6") == 0) {
        c.mIpMode = bkIPvModeV6;
    } else {
        XLOG(LOG_CRIT, "INVALID SYS_PARAM: %s %s | %s", "DB_IP_VERSION", "IPv4", "IPv6");
        return readFail(scfgRtnBadVal);
    }

    struct {
        const char* name;
        xc8*        dst;
        const char* what;
    } accounts[] = {{"DB_USER_ID", c.mUserId, "username"},
                    {"DB_USER_PASSWD", c.mUserPasswd, "password"},
                    {"DB_SYS_ID", c.mSysId, "sys"},
                    {"DB_SYS_PASSWD", c.mSysPasswd, "password"}};
    for (auto& a : accounts) {
        if ((r = scfgGetSysParamValue(a.name, buf, sizeof(buf))) != scfgRtnSucc) {
            XLOG(LOG_CRIT, "scfgGetSysParamValue failed(%d): %s %s", (int)r, a.name, a.what);
            return readFail(r);
        }
        // The room is written as 64 because a.dst is a pointer and sizeof would give the pointer's
        // size. Every destination in the table must hold at least that much.
        copyText(a.dst, 64, buf);
        // Passwords go through uStrUpper as well as names.
        uStrUpper(a.dst);
    }

    const char* hostParam[2] = {"DB_HOST1", "DB_HOST2"};
    for (int i = 0; i < 2; i++) {
        if ((r = scfgGetSysParamValue(hostParam[i], buf, sizeof(buf))) != scfgRtnSucc) {
            XLOG(LOG_CRIT, "scfgGetSysParamValue failed(%d): %s hostname", (int)r, hostParam[i]);
            return readFail(r);
        }
        copyText(c.mDbHost[i], sizeof(c.mDbHost[i]), buf);
        BkAddr addr;
        memset(&addr, 0, sizeof(addr));
        // Resolving here makes a bad host name fail at setup, not at the first connect. The
        // connection itself is later made with the name in mDbHost, not with this address.
        BkRtn br = bkUtilSetAddrFromHostName(c.mIpMode, c.mDbHost[i], &addr, 0);
        if (br != bkRtn_SUCCESS) {
            XLOG(LOG_CRIT, "bkUtilSetAddrFromHostName failed(%d): ipmode(%d) host(%s)", (int)br, (int)c.mIpMode,
                 c.mDbHost[i]);
            return readFail(scfgRtnBadVal);
        }
        // A success code alone is not enough: a null address is refused too.
        if (addr.mIsNullAddr()) {
            XLOG(LOG_CRIT, "bkUtilSetAddrFromHostName return null addr(%d): ipmode(%d) host(%s)", (int)br,
                 (int)c.mIpMode, c.mDbHost[i]);
            return readFail(scfgRtnBadVal);
        }
        xc8 text[64] = "";
        addr.mGetAddrStr(text, sizeof(text));
        copyText(c.mDbAddr[i], sizeof(c.mDbAddr[i]), text);
    }

    // The port must be a decimal 1 to 65535: a wider number would wrap.
    if ((r = scfgGetSysParamValue("DB_PORT", buf, sizeof(buf))) != scfgRtnSucc) {
        XLOG(LOG_CRIT, "scfgGetSysParamValue failed(%d): %s port", (int)r, "DB_PORT");
        return readFail(r);
    }
    if (!parsePort(buf, &c.mDbPort)) {
        XLOG(LOG_CRIT, "INVALID SYS_PARAM: %s port(%s)", "DB_PORT", buf);
        return readFail(scfgRtnBadVal);
    }

    // Replication is optional, so a missing name is no failure. The first database host then
    // becomes the single replication entry, mRepCnt is 1, and the remaining replication parameters
    // are not read.
    if ((r = scfgGetSysParamValue("DB_REP_NAME", buf, sizeof(buf))) != scfgRtnSucc) {
        XLOG(LOG_INFO, "OPTIONAL SYS_PARAM NOT EXIST(%d): %s repname", (int)r, "DB_REP_NAME");
        c.mRepName[0] = '\0';
        copyText(c.mRepHost[0], sizeof(c.mRepHost[0]), c.mDbHost[0]);
        copyText(c.mRepAddr[0], sizeof(c.mRepAddr[0]), c.mDbAddr[0]);
        mRepCnt = 1;
        return uTrue;
    }
    copyText(c.mRepName, sizeof(c.mRepName), buf);

    const char* repParam[2] = {"DB_REP_HOST1", "DB_REP_HOST2"};
    for (int i = 0; i < 2; i++) {
        if ((r = scfgGetSysParamValue(repParam[i], buf, sizeof(buf))) != scfgRtnSucc) {
            XLOG(LOG_CRIT, "scfgGetSysParamValue failed(%d): %s hostname", (int)r, repParam[i]);
            return readFail(r);
        }
        // mRepCnt is both the next free slot and the number of finished entries. It grows after an
        // entry is complete, so a failure on DB_REP_HOST2 leaves it at 1.
        xi32 slot = mRepCnt;
        copyText(c.mRepHost[slot], sizeof(c.mRepHost[slot]), buf);
        BkAddr addr;
        memset(&addr, 0, sizeof(addr));
        BkRtn br = bkUtilSetAddrFromHostName(c.mIpMode, c.mRepHost[slot], &addr, 0);
        if (br != bkRtn_SUCCESS) {
            XLOG(LOG_CRIT, "bkUtilSetAddrFromHostName failed(%d): ipmode(%d) host(%s)", (int)br, (int)c.mIpMode,
                 c.mRepHost[slot]);
            return readFail(scfgRtnBadVal);
        }
        xc8 text[128] = "";
        bkUtilGetSockAddr(&addr, uFalse, text, sizeof(text));
        copyText(c.mRepAddr[slot], sizeof(c.mRepAddr[slot]), text);
        mRepCnt++;
    }

    if ((r = scfgGetSysParamValue("DB_REP_PORT", buf, sizeof(buf))) != scfgRtnSucc) {
        XLOG(LOG_CRIT, "scfgGetSysParamValue failed(%d): %s port", (int)r, "DB_REP_PORT");
        return readFail(r);
    }
    if (!parsePort(buf, &c.mRepPort)) {
        XLOG(LOG_CRIT, "INVALID SYS_PARAM: %s port(%s)", "DB_REP_PORT", buf);
        return readFail(scfgRtnBadVal);
    }
    // The configured names are compared, not the resolved addresses, and case matters.
    if (strcmp(c.mRepHost[0], c.mRepHost[1]) == 0) {
        XLOG(LOG_CRIT, "DUPLICATE REP_HOST ERROR! %s(%s) == %s(%s)", "DB_REP_HOST1", c.mRepHost[0], "DB_REP_HOST2",
             c.mRepHost[1]);
        return readFail(scfgRtnBadVal);
    }
    return uTrue;
}

// Without iteration, makes one attempt on the current host and returns uFalse if it fails. With
// iteration, switches host first and returns only once connected, so the caller may block for as
// long as both hosts are down.
xi32 XdiConn::mEstablishDbConn(Boolean iteration)
{
    XdiConnScfg& c = mConnScfg;
    xi32         cnt = 0;
    if (iteration)
        c.mDbHostIdx = c.mDbHostIdx == 0 ? 1 : 0;
    for (;;) {
        cnt++;
        XdiRtn r = xdiDbConnect(mDbConn.mConnName, c.mDbHost[c.mDbHostIdx], c.mDbPort, c.mUserId, c.mUserPasswd,
                                iteration);
        if (r == xdiRtn_SUCCESS) {
            mDbConn.mConnStatus = XDI_CONN_OPEN;
            mDbConn.mConnMode = 0;
            XLOG(LOG_DEB0,
                 "DB CONNECT SUCCESS: conn(%s) connCnt(%d) host(%s) port(%u) user(%s) status(%d) iteration(%d) "
                 "iterationCnt(%d)",
                 mDbConn.mConnName, 1, c.mDbHost[c.mDbHostIdx], (unsigned)c.mDbPort, c.mUserId, mDbConn.mConnStatus,
                 (int)iteration, cnt);
            return uTrue;
        }
        mDbConn.mConnStatus = XDI_CONN_CLOSED;
        XLOG(LOG_MAJ, "DB CONNECT ERROR(%d): status(%d) iteration(%d) iterationCnt(%d)", (int)r, mDbConn.mConnStatus,
             (int)iteration, cnt);
        if (!iteration)
            return uFalse;
        XLOG(LOG_DEB0, "DB CONNECT(mDbHostIdx=%d) FAIL: iteration(%d) iterationCnt(%d)", (int)c.mDbHostIdx,
             (int)iteration, cnt);
        // The first failure does not switch, so the host tried first gets a second chance; after
        // that the hosts alternate. Starting from index 0, the attempts go to 1, 1, 0, 1, 0 and so
        // on.
        if (cnt >= 2)
            c.mDbHostIdx = c.mDbHostIdx == 0 ? 1 : 0;
        (gWaitFn != nullptr ? gWaitFn : waitOneSecond)();
    }
}

// Brings the replication connections to the wanted mode and returns how many are open, from 0 to
// mRepCnt. One failure does not stop the loop, so the caller must compare the count with what it
// needs. Mode 1 logs in with the mSysId account, any other mode with mUserId.
xi32 XdiConn::mEstablishRepConn(int connMode)
{
    XdiConnScfg& c = mConnScfg;
    const xc8*   user = connMode == 1 ? c.mSysId : c.mUserId;
    const xc8*   pass = connMode == 1 ? c.mSysPasswd : c.mUserPasswd;
    xi32         cnt = 0;
    for (int i = 0; i < mRepCnt && i < 2; i++) {
        XdiConnElem& e = mRepConn[i];
        // An open connection is kept only if its mode matches, because the mode decides the
        // account. REP_C0 open in mode 0 is closed and connected again when mode 1 is asked for.
        if (e.mConnStatus == XDI_CONN_OPEN && e.mConnMode == connMode) {
            cnt++;
            XLOG(LOG_DEB0,
                 "REP CONNECT ALEADY EXIST: repNo(%d) conn(%s) connCnt(%d) host(%s) port(%u) user(%s) status(%d) "
                 "mode(%d)",
                 i, e.mConnName, cnt, c.mRepHost[i], (unsigned)c.mDbPort, user, e.mConnStatus, connMode);
            continue;
        }
        // The same connection name is used again, so the old session is ended first, even if the
        // element is already marked closed.
        mCloseRepConn(i);
        if (xdiDbConnect(e.mConnName, c.mRepHost[i], c.mDbPort, user, pass, uFalse) == xdiRtn_SUCCESS) {
            e.mConnStatus = XDI_CONN_OPEN;
            e.mConnMode = connMode;
            cnt++;
            XLOG(LOG_DEB0,
                 "REP CONNECT SUCCESS: repNo(%d) conn(%s) connCnt(%d) host(%s) port(%u) user(%s) status(%d) mode(%d)",
                 i, e.mConnName, cnt, c.mRepHost[i], (unsigned)c.mDbPort, user, e.mConnStatus, connMode);
        } else {
            e.mConnStatus = XDI_CONN_CLOSED;
            XLOG(LOG_MAJ, "REP CONNECT ERROR(%d): repNo(%d) host(%s) port(%u) user(%s) status(%d)", (int)xdiRtn_SQL_ERROR,
                 i, c.mRepHost[i], (unsigned)c.mDbPort, user, e.mConnStatus);
        }
    }
    return cnt;
}

// The status is set before the statement runs, so the connection counts as closed however the
// disconnect ends. The statement also overwrites the SQL result areas, so read an earlier error
// first.
void XdiConn::mCloseDbConn()
{
    XLOG(LOG_MAJ, "CLOSE DB CONNECT: conn(%s) status(%d->%d)", mDbConn.mConnName, mDbConn.mConnStatus, XDI_CONN_CLOSED);
    mDbConn.mConnStatus = XDI_CONN_CLOSED;
    xdiRunStmt(mDbConn.mConnName, ULP_STMT_DISCONNECT, nullptr);
}

void XdiConn::mCloseRepConn(int repNo)
{
    // Numbers outside the configured entries are ignored: with mRepCnt at 1, closing entry 1 does
    // nothing.
    if (repNo < 0 || repNo >= mRepCnt || repNo >= 2)
        return;
    XdiConnElem& e = mRepConn[repNo];
    XLOG(LOG_MAJ, "CLOSE REP CONNECT: conn(%s) status(%d->%d)", e.mConnName, e.mConnStatus, XDI_CONN_CLOSED);
    e.mConnStatus = XDI_CONN_CLOSED;
    xdiRunStmt(e.mConnName, ULP_STMT_DISCONNECT, nullptr);
}

void XdiConn::mCloseRepConn()
{
    for (int i = 0; i < mRepCnt && i < 2; i++)
        mCloseRepConn(i);
}

void XdiConn::mCloseConn()
{
    mCloseDbConn();
    mCloseRepConn();
}

// Changes the status alone and sends nothing to the database. That is enough for xdiDbReconnect to
// connect again instead of returning early.
void XdiConn::mCloseImmediConn()
{
    XLOG(LOG_MAJ, "IMMEDIDATE CLOSE DB CONNECT: conn(%s) status(%d->%d)", mDbConn.mConnName, mDbConn.mConnStatus,
         XDI_CONN_CLOSED);
    mDbConn.mConnStatus = XDI_CONN_CLOSED;
}

// Finds the connection by name so that its status is updated along with the disconnect. A name
// that matches none of them is ignored without a log line.
void XdiConn::mCloseConn(const char* connName)
{
    if (connName == nullptr || connName[0] == '\0') {
        XLOG(LOG_MAJ, "CLOSE CONNECT ERROR: invalid connName");
        return;
    }
    if (strcmp(connName, mDbConn.mConnName) == 0) {
        mCloseDbConn();
        return;
    }
    for (int i = 0; i < mRepCnt && i < 2; i++) {
        if (strcmp(connName, mRepConn[i].mConnName) == 0) {
            mCloseRepConn(i);
            return;
        }
    }
}

// --- Operations ---------------------------------------------------------------

XdiRtn xdiDbConnect(Boolean iteration)
{
    // Settings are read again on every call, unlike xdiDbReconnect, which works with those already
    // loaded.
    if (!gXdiConn.mSetup()) {
        XLOG(LOG_CRIT, "mSetup ERROR");
        return xdiRtn_SQL_ERROR;
    }
    if (!gXdiConn.mEstablishDbConn(iteration)) {
        XLOG(LOG_CRIT, "mEstablishDbConn ERROR: connection not exist connCnt(%d)", 0);
        return xdiRtn_SQL_ERROR;
    }
    return xdiRtn_SUCCESS;
}

// Makes one attempt and leaves mConnStatus alone; the calling methods of XdiConn record the
// result.
XdiRtn xdiDbConnect(const char* connName, const char* hostname, xui16 port, const char* userid, const char* passwd,
                    Boolean iteration)
{
    if (connName == nullptr) {
        XLOG(LOG_CRIT, "INVAIL CONNECTION NAME ERROR");
        return xdiRtn_INVALID_VALUE;
    }
    // The host variables need writable memory, so the const arguments are copied. User and
    // password are cut at 63 characters.
    xc8 user[64], pass[64], opts[136];
    copyText(user, sizeof(user), userid);
    copyText(pass, sizeof(pass), passwd);
    // Apart from the host, the text takes at most 60 characters, which leaves 75 for the host
    // name; names from the configuration have at most 63. Keep the account out of this string, as
    // it is logged below.
    snprintf(opts, sizeof(opts), "DSN=%s;CONNTYPE=%u;PORT_NO=%u;TIMEOUT=1;CONNECTION_TIMEOUT=2",
             hostname != nullptr ? hostname : "", 1u, (unsigned)port);
    XLOG(LOG_DEB1, "CONNECT STR:%s iteration(%d)", opts, (int)iteration);
    ulpHostVar hv[3];
    memset(hv, 0, sizeof(hv));
    // The order counts: user, password, then options.
    hv[0].mHostVar = user;
    hv[1].mHostVar = pass;
    hv[2].mHostVar = opts;
    xdiRunStmt(connName, ULP_STMT_CONNECT, nullptr, 0, hv, 3);
    memset(pass, 0, sizeof(pass));
    ulpSqlca* ca = ulpGetSqlca();
    // Has to be checked before the autocommit statement below, which writes its own result to the
    // same area.
    if (ca->sqlcode != 0) {
        XLOG(LOG_CRIT, "DB CONNECT ERROR(%d): conn(%s) result(%d:%s)", ca->sqlcode, connName, *ulpGetSqlcode(),
             ca->sqlerrm.sqlerrmc);
        return xdiRtn_SQL_ERROR;
    }
    XLOG(LOG_MAJ, "DB CONNECT SUCCESS: conn(%s)", connName);
    xdiRunStmt(connName, ULP_STMT_AUTOCOMMIT, nullptr, 1);
    // One flag serves all connections, so opening a replication connection sets it as well.
    gAutoCommitFlag = uTrue;
    return xdiRtn_SUCCESS;
}

XdiRtn xdiDbReconnect(Boolean iteration)
{
    if (!gXdiConn.mIsValid) {
        XLOG(LOG_CRIT, "DB RECONNECT ERROR: gXdiConn is invalid");
        return xdiRtn_INVALID_VALUE;
    }
    // The recorded status is trusted and the database is not asked. After a lost connection, the
    // status must first be set to closed, for example by xdiDbImmediDisconnect, or this returns
    // success without connecting.
    if (gXdiConn.mDbConn.mConnStatus == XDI_CONN_OPEN) {
        XLOG(LOG_DEB1, "DB RECONNECT SUCCESS: gXdiConn is already exist connName(%s)", gXdiConn.mDbConn.mConnName);
        return xdiRtn_SUCCESS;
    }
    if (!gXdiConn.mEstablishDbConn(iteration)) {
        XLOG(LOG_CRIT, "mEstablishDbConn ERROR: connection not exist connCnt(%d)", 0);
        return xdiRtn_SQL_ERROR;
    }
    XLOG(LOG_MAJ, "DB RECONNECT SUCCESS");
    return xdiRtn_SUCCESS;
}

void xdiDbDisconnect()
{
    gXdiConn.mCloseConn();
}

void xdiDbImmediDisconnect()
{
    gXdiConn.mCloseImmediConn();
}

// Works on the bare name and does not touch gXdiConn, so a connection held there keeps its
// recorded status. Use mCloseConn(connName) where the status must follow.
void xdiDbDisconnect(const char* connName)
{
    if (connName == nullptr) {
        XLOG(LOG_INFO, "CONNECTION NOT EXIST: just return");
        return;
    }
    xdiRunStmt(connName, ULP_STMT_DISCONNECT, nullptr);
}

Boolean xdiChgDbHost(xui16 dbHostIdx)
{
    XdiConnScfg& c = gXdiConn.mConnScfg;
    // Only two hosts exist: any other index would read past them.
    if (dbHostIdx > 1) {
        XLOG(LOG_MAJ, "invalid dbHostIdx(%d), mDbHostIdx kept(%d)", (int)dbHostIdx, (int)c.mDbHostIdx);
        return uFalse;
    }
    XLOG(LOG_DEB0, "mDbHostIdx=%d->%d(HOST1:%s,HOST2:%s)", (int)c.mDbHostIdx, (int)dbHostIdx, c.mDbHost[0],
         c.mDbHost[1]);
    // An open connection stays where it is; the index counts from the next connect on. With
    // iteration, mEstablishDbConn switches first, so choosing 0 here makes host 1 the first one
    // tried.
    c.mDbHostIdx = dbHostIdx;
    return uTrue;
}

Boolean xdiGetDbHostIdx(xui16* dbHostIdx)
{
    XdiConnScfg& c = gXdiConn.mConnScfg;
    // A null pointer is allowed and leaves just the log line.
    if (dbHostIdx != nullptr)
        *dbHostIdx = c.mDbHostIdx;
    XLOG(LOG_DEB0, "mDbHostIdx=%d, 1=%s, 2=%s", (int)c.mDbHostIdx, c.mDbHost[0], c.mDbHost[1]);
    return uTrue;
}
