// The database monitor client and the shadow-table link across processes:
// this test is the block ZOVE; the messaging manager, a relay, the database
// HA blocks DBHA and DBRM and an impostor OTHR run as stand-ins. The
// database hosts are files under a temporary JQ_HOME.
#include <gtest/gtest.h>

#include "BASE/Util/ULogTally.h"

#include <filesystem>
#include <string>

#include "CFS/DBM/Dbm/Dbm.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/XDI/Xdi/Xdi.h"
#include "CFS/XDI/Xdi/XdiShadow.h"
#include "EmsqlTestUtil.h"
#include "IpcLinkTestUtil.h"
#include "SimProc.h"
#include "XdiTestUtil.h"

using namespace ipclt;
using simproc::field;
using simproc::Proc;

namespace {

// Same ids as in the B_DBHA and B_DBRM settings and in storeBlocks(); a change to one place must
// be made in all three, or the destination checks after dbmOpen fail.
constexpr xBlockID kDbha = 50, kDbrm = 51;

// Describes one host carrying all six blocks. Ports are offsets from base: with base 20000, ZOVE
// listens on 20020 and OTHR on 20023. storeBlocks() repeats the ids and ports of the last four
// blocks, so the two must be edited together.
void setEnv(int base, const std::string& logDir)
{
    // Has to come first: the settings below would be lost if the clearing ran after them.
    ipctest::clearCfgEnv();
    std::string h = ipctest::hostName();
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", h.c_str(), 1);
    setenv(("H_" + h).c_str(), "1 6 6 7 26 50 51 52", 1);
    setenv("X_BLOCK_L", "ICSM ICRD ZOVE DBHA DBRM OTHR", 1);
    setenv("B_ICSM", ("6 " + std::to_string(base) + " 1").c_str(), 1);
    setenv("B_ICRD", ("7 " + std::to_string(base + 10) + " 1").c_str(), 1);
    setenv("B_ZOVE", ("26 " + std::to_string(base + 20) + " 1").c_str(), 1);
    setenv("B_DBHA", ("50 " + std::to_string(base + 21) + " 1").c_str(), 1);
    setenv("B_DBRM", ("51 " + std::to_string(base + 22) + " 1").c_str(), 1);
    setenv("B_OTHR", ("52 " + std::to_string(base + 23) + " 1").c_str(), 1);
    setenv("ICRD_SIM_LOG_DIR", logDir.c_str(), 1);
    setenv("ICSM_SIM_LOG", (logDir + "/icsm-sim.log").c_str(), 1);
}

// Builds the block rows for the configuration store, one line each. With base 20000 the first
// reads "block id=26 name=ZOVE maxinst=1 ports=20020 hosts=1". ICSM and ICRD appear only in the
// environment.
std::string storeBlocks(int base)
{
    std::string s;
    const struct {
        int         id;
        const char* name;
        int         port;
    } b[] = {{26, "ZOVE", base + 20}, {50, "DBHA", base + 21}, {51, "DBRM", base + 22}, {52, "OTHR", base + 23}};
    for (auto& x : b)
        s += "block id=" + std::to_string(x.id) + " name=" + x.name + " maxinst=1 ports=" + std::to_string(x.port) +
             " hosts=1\n";
    return s;
}

// Written by the callback and read by the test body. The count is never set back, so the expected
// values climb through the scenario: 1, 2, 5 and then 6.
int         gEvents = 0;
void*       gEventUser = nullptr;
DbmStatus   gEventCur = dbmStatus_DB_INIT;
// Notes the event first and then passes it to dbmHndEvent, whose result is ignored. An event
// therefore counts even when its handling fails, as the move to host index 2 near the end shows.
void        onDbEvent(DbmEvent* ev)
{
    gEvents++;
    gEventUser = ev->mUserPtr;
    gEventCur = ev->u.mStatus.mCurStatus;
    dbmHndEvent(ev);
}
// Shares the counter of onDbEvent, so being called as well would show up as two counts for one
// event, and being called last would leave gEventUser null.
void onDbEvent2(DbmEvent* ev)
{
    onDbEvent(ev);
}

// Counts the logged database statements of one kind; an empty file name matches every database
// file. The log runs on until emsqlCtlLogReset(), so each phase resets it before counting.
int countKind(int kind, const std::string& file = "")
{
    int n = 0;
    for (auto& e : emsqlCtlLog())
        n += e.kind == kind && (file.empty() || e.file == file);
    return n;
}

} // namespace

TEST(DbmNodeTest, MonitorAndShadowTables)
{
    IPC_IN_NODE([&] {
        emsqltest::Home home;
        ipctest::LogCapture cap;
        g_procMask |= MOD_LIBXDI;
        // The highest offset used is base + 23, which the 30 ports cover.
        int  base = pickPorts(30);
        auto params = xditest::dbParams();
        xditest::Store store(0x5D300001, params, storeBlocks(base));
        ASSERT_TRUE(store.ok()) << store.out();
        setEnv(base, home.path);

        // Two names for the local machine stand for two database hosts, each with its own file.
        // Comparing an entry's file with f1 or f2 tells which host a connect was aimed at.
        std::string f1 = emsqlCtlDbFile("127.0.0.1", 5000), f2 = emsqlCtlDbFile("localhost", 5000);
        ASSERT_TRUE(emsqlCtlCreateDb("127.0.0.1", 5000));
        ASSERT_TRUE(emsqlCtlCreateDb("localhost", 5000));
        // The second host starts out down so that the reconnect attempts further on fail and can
        // be counted one by one.
        emsqlCtlSetDown("localhost", 5000, true);
        xdiSetWaitFn([] {});
        ASSERT_EQ(xdiDbConnect(uTrue), xdiRtn_SUCCESS);
        ASSERT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0);

        Proc sm, rd, ha, rm, ot;
        // Looks every 10 ms, at most 2000 times, so a line that never comes costs about 20
        // seconds. The closing count decides the result, and also catches a line that came during
        // the last sleep.
        auto waitLine = [](Proc& p, const char* piece) {
            for (int i = 0; i < 2000 && p.count(piece) == 0; i++)
                usleep(10000);
            return p.count(piece) > 0;
        };
        // The manager and then the relay must report READY before anything that depends on them
        // starts. The three blocks do not wait for one another, so they are started together and
        // awaited afterwards.
        ASSERT_TRUE(sm.start({ICSM_SIM_PATH}));
        ASSERT_TRUE(waitLine(sm, "READY"));
        ASSERT_TRUE(rd.start({ICRD_SIM_PATH, "-i", "0"}));
        ASSERT_TRUE(waitLine(rd, "READY"));
        ASSERT_TRUE(ha.start({DBHA_SIM_PATH}));
        ASSERT_TRUE(rm.start({DBRM_SIM_PATH}));
        // The same program as DBHA under another block name: its messages have the same form and
        // differ in their sender, which is what the "unknown sender" step needs.
        ASSERT_TRUE(ot.start({DBHA_SIM_PATH, "--block", "OTHR"}));
        ASSERT_TRUE(waitLine(ha, "COMPLETE") && waitLine(rm, "COMPLETE") && waitLine(ot, "COMPLETE"));

        Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* ent = nullptr;
        static IpcMsgHandler none[] = {{nullptr, 0, nullptr, nullptr}};
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 0, none, nullptr, IpcEntityChoice_App, &ent), ipcRtn_SUCCESS);
        ASSERT_TRUE(L.until([&] { return ent->mIsComplete == uTrue; }, 4000));

        // Shadow operations before the link exists.
        XdiTblMeta tbl{};
        strcpy(tbl.tblName, "SHADOW_T");
        tbl.rowSize = 16;
        tbl.colCnt = 2;
        XdiColMeta cols[2]{};
        strcpy(cols[0].colName, "K");
        cols[0].colKey = XDI_COL_KEY_PRIMARY;
        strcpy(cols[1].colName, "V");
        // Neither column carries XDI_COL_KEY_SHADOW yet. The first xdiCreateShadow() below is
        // refused with NOT_EXIST for this table and succeeds once column V gets the flag.
        cols[1].colKey = XDI_COL_KEY_PRIMARY;
        char row[16] = "row-data";
        EXPECT_EQ(xdiInsertShadow(&tbl, 1, 7, row), xdiRtn_CONN_ERROR);
        EXPECT_EQ(xdiDeleteShadow(&tbl, 1, 7), xdiRtn_CONN_ERROR);

        IpcID my;
        my.ipcid_i = ent->mMyPhID.mGetID();
        int userTag = 0;
        ASSERT_EQ(dbmOpen(L.w, ent, "ZOVE", 0, my, uTrue), dbmRtn_SUCCESS);
        // The loop has not been run since dbmOpen(), so the link cannot be up yet. The return code
        // separates this phase from the one before dbmOpen(), which gave CONN_ERROR.
        EXPECT_EQ(xdiInsertShadow(&tbl, 1, 7, row), xdiRtn_DISCONNECTED) << "still connecting";
        ASSERT_EQ(dbmRegEvent(dbmEventType_DB_STATUS_CHANGED, onDbEvent, &userTag), dbmRtn_SUCCESS);
        ASSERT_EQ(dbmRegEvent(dbmEventType_DB_STATUS_CHANGED, onDbEvent2, nullptr), dbmRtn_SUCCESS);
        EXPECT_EQ(g_DbmEntity->mDbhaDstId.mGetBlkID(), kDbha);
        EXPECT_EQ(g_DbmEntity->mDbrmDstId.mGetBlkID(), kDbrm);
        ASSERT_TRUE(L.until([&] {
            return g_IpcConnDbrm != nullptr && g_IpcConnDbrm->mGetState() == IpcConnState_CONNECTED;
        }, 4000));

        // --- Shadow messages at dbrm-sim.
        size_t m = rm.mark();
        EXPECT_EQ(xdiCreateShadow(&tbl, cols), xdiRtn_NOT_EXIST);
        cols[1].colKey = XDI_COL_KEY_PRIMARY | XDI_COL_KEY_SHADOW;
        // Remembers the next statement number. Creating a table must not use one up, so the insert
        // is expected to carry n0 and the update n0 + 1.
        xui32 n0 = g_SqlId;
        EXPECT_EQ(xdiCreateShadow(&tbl, cols), xdiRtn_SUCCESS);
        EXPECT_EQ(g_SqlId, n0);
        EXPECT_EQ(xdiInsertShadow(&tbl, 3, 7, row), xdiRtn_SUCCESS);
        EXPECT_EQ(xdiUpdateShadow(&tbl, 3, 7, row), xdiRtn_SUCCESS);
        EXPECT_EQ(xdiDeleteShadow(&tbl, 3, 7), xdiRtn_SUCCESS);
        XdiTblMeta longName = tbl;
        // Fills the name to its last byte and leaves no terminator. The sender has to stop at the
        // field's size, and the receiver then reports tblLen=128 and terminated=0.
        memset(longName.tblName, 'N', sizeof(longName.tblName));
        EXPECT_EQ(xdiDeleteShadow(&longName, 3, 8), xdiRtn_SUCCESS);
        XdiTblMeta bad = tbl;
        // Column data for 450 columns would come to 140 + 450 * 144 = 64940 bytes. The call must
        // refuse this, and the oversized row after it, without sending anything.
        bad.colCnt = 450;
        EXPECT_EQ(xdiCreateShadow(&bad, cols), xdiRtn_INVALID_VALUE);
        bad = tbl;
        bad.rowSize = 64821;
        EXPECT_EQ(xdiInsertShadow(&bad, 3, 9, row), xdiRtn_INVALID_VALUE);
        // Five calls were accepted: one create, one insert, one update and two deletes. The extra
        // 300 ms before the exact count gives a wrongly sent sixth message time to arrive.
        ASSERT_TRUE(L.until([&] { return rm.count("EXEC", m) >= 5; }, 4000));
        L.advance(300);
        EXPECT_EQ(rm.count("EXEC", m), 5);
        std::string cr = rm.find("cmd=CREATE", m);
        // 140 bytes plus 144 for each of the two columns, 428 in all.
        EXPECT_EQ(field(cr, "dataLen"), std::to_string(140 + 2 * 144)) << cr;
        EXPECT_EQ(field(cr, "whole"), "1") << cr;
        EXPECT_EQ(field(cr, "tblIdx"), "0");
        EXPECT_EQ(field(cr, "reserved"), "0");
        EXPECT_EQ(field(cr, "sqlId"), "0");
        std::string in = rm.find("cmd=INSERT", m), up = rm.find("cmd=UPDATE", m);
        EXPECT_EQ(field(in, "sqlId"), std::to_string(n0)) << in;
        EXPECT_EQ(field(up, "sqlId"), std::to_string(n0 + 1)) << up;
        EXPECT_EQ(field(in, "vcId"), "3");
        EXPECT_EQ(field(in, "rowId"), "7");
        EXPECT_EQ(field(in, "dataLen"), "16");
        EXPECT_EQ(field(in, "tblIdx"), "0");
        EXPECT_EQ(field(in, "reserved"), "0");
        char ipcId[16];
        snprintf(ipcId, sizeof(ipcId), "%08x", ent->mMyPhID.value);
        EXPECT_EQ(field(in, "ipcId"), ipcId);
        // The table name is part of the search because the delete with the long name is a
        // cmd=DELETE line too.
        std::string del = rm.find("cmd=DELETE tbl=SHADOW_T", m);
        EXPECT_EQ(field(del, "mBodyLen"), "156") << del;
        std::string ln = rm.find("tblLen=128", m);
        EXPECT_EQ(field(ln, "terminated"), "0") << ln;
        EXPECT_EQ(field(ln, "tbl"), std::string(128, 'N'));

        // --- Status change NORMAL -> ABNORMAL towards host 2, still down.
        emsqlCtlLogReset();
        // The second number is the database host index: 1 is "localhost", which is still down.
        ha.send("status ZOVE 0 1 NORMAL ABNORMAL");
        ASSERT_TRUE(L.until([] { return gEvents == 1; }, 4000));
        EXPECT_EQ(gEventUser, &userTag) << "the first registration's user pointer";
        EXPECT_EQ(gEventCur, dbmStatus_DB_ABNORMAL);
        EXPECT_EQ(countKind(ULP_STMT_DISCONNECT), 2) << "DB_C0 and the replication slot";
        EXPECT_EQ(emsqlCtlLog()[0].conn, "DB_C0");
        EXPECT_NE(g_DbmEntity->mTimerId, 0u);
        // The attempts come about one second apart. The clock stands at 800, 1100, 2100 and 3100
        // ms after the steps below, so 0, 1, 2 and 3 connects are expected, each read some 100 ms
        // after its expiry.
        L.advance(800);
        EXPECT_EQ(countKind(ULP_STMT_CONNECT), 0) << "nothing before the first expiry";
        L.advance(300);
        EXPECT_EQ(countKind(ULP_STMT_CONNECT, f2), 1);
        L.advance(1000);
        EXPECT_EQ(countKind(ULP_STMT_CONNECT, f2), 2);
        EXPECT_EQ(countKind(ULP_STMT_CONNECT, f1), 0);
        // Brought up between the second and third attempt: the third one connects, and the timer
        // must then stop.
        emsqlCtlSetDown("localhost", 5000, false);
        L.advance(1000);
        EXPECT_EQ(countKind(ULP_STMT_CONNECT, f2), 3);
        EXPECT_EQ(g_DbmEntity->mTimerId, 0u);
        EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, XDI_CONN_OPEN);
        // Written through the connection name DB_C0 and read back directly from f2, which proves
        // that the name now leads to the second host.
        xdiRunStmt("DB_C0", ULP_STMT_EXEC_IMMEDIATE, "CREATE TABLE MOVED (A INTEGER)");
        xdiRunStmt("DB_C0", ULP_STMT_EXEC_IMMEDIATE, "INSERT INTO MOVED VALUES (5)");
        EXPECT_EQ(emsqltest::cli(f2, "SELECT A FROM MOVED"), "5");
        // Long enough for two more expiries, had the timer stayed armed.
        L.advance(2000);
        EXPECT_EQ(countKind(ULP_STMT_CONNECT, f2), 3) << "timer stopped";

        // --- ABNORMAL -> NORMAL towards host 1: switch, no disconnect.
        emsqlCtlLogReset();
        ha.send("status ZOVE 0 0 ABNORMAL NORMAL");
        ASSERT_TRUE(L.until([] { return gEvents == 2; }, 4000));
        EXPECT_EQ(countKind(ULP_STMT_DISCONNECT), 0);
        EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0);
        L.advance(1200);
        EXPECT_EQ(g_DbmEntity->mTimerId, 0u);

        // --- Changes that only log, a service event, refusals.
        cap.clear();
        // All three changes reach the callback and raise the count from 2 to 5, although the
        // library only logs them.
        ha.send("status ZOVE 0 0 INIT NORMAL");
        ha.send("status ZOVE 0 0 NORMAL REPGAP");
        ha.send("status ZOVE 0 0 NORMAL OVERLOAD");
        ASSERT_TRUE(L.until([] { return gEvents == 5; }, 4000));
        // One site: the first line, then the other two counted.
        EXPECT_EQ(cap.count(": do nothing"), 1);
        uLogTallyFlush();
        EXPECT_GE(cap.count("and 2 more like this"), 1);
        uLogSiteRestart();
        // The callbacks are registered for DB_STATUS_CHANGED alone, so a service event is logged
        // and leaves the count at 5.
        ha.send("service ZOVE 0 CONNECTED");
        ASSERT_TRUE(L.until([&] { return cap.count("recv DB_rsDbmOp mType(SERVICE)") == 1; }, 4000));
        EXPECT_EQ(gEvents, 5);

        emsqlCtlLogReset();
        // The same request that caused the switch when DBHA sent it. From OTHR it must cause
        // neither an event nor a disconnect.
        ot.send("status ZOVE 0 1 NORMAL ABNORMAL");
        ASSERT_TRUE(L.until([&] { return cap.count("unknown sender") == 1; }, 4000));
        // 62 hex digits make a body of 31 bytes, which is refused as too short. Waiting for the
        // log line first makes sure the message was handled before the counts are checked.
        ha.send("raw ZOVE 0 01000000000000000000000000000000000000000000000000000000000000");
        ASSERT_TRUE(L.until([&] { return cap.count("short body(31)") == 1; }, 4000));
        EXPECT_EQ(gEvents, 5);
        EXPECT_EQ(countKind(ULP_STMT_DISCONNECT), 0);

        // Only indexes 0 and 1 exist. The event is still delivered, but the host index stays at 0
        // and the retry timer is left armed, which sets up the close below.
        ha.send("status ZOVE 0 2 NORMAL ABNORMAL");
        ASSERT_TRUE(L.until([] { return gEvents == 6; }, 4000));
        EXPECT_TRUE(cap.has("XDI_CHG_DBHOST fail: dbHostIdx=2"));
        EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0);
        ASSERT_NE(g_DbmEntity->mTimerId, 0u);
        // Copied because dbmClose() sets g_DbmEntity to null, and the final message still wants
        // the id.
        xui32 tm = g_DbmEntity->mTimerId;
        dbmClose();
        EXPECT_EQ(g_DbmEntity, nullptr);
        emsqlCtlLogReset();
        // Covers two retry periods: a timer that survived dbmClose() would log a connect here.
        L.advance(2500);
        EXPECT_EQ(countKind(ULP_STMT_CONNECT), 0) << "timer " << tm << " cancelled";

        // No password in any line.
        std::string t = cap.text();
        for (const char* pw : {"USERSECRET1", "SYSSECRET2", "userSecret1", "sysSecret2"})
            EXPECT_EQ(t.find(pw), std::string::npos) << pw;

        dumpLogOnFailure(cap);
        // The database connection and the IPC entity go before the loop they work with. The
        // processes then stop in the reverse of their start order, the manager last.
        xdiDbDisconnect();
        ipcTerm(ent);
        L.stop();
        EXPECT_EQ(ot.stop(), 0);
        EXPECT_EQ(rm.stop(), 0);
        EXPECT_EQ(ha.stop(), 0);
        EXPECT_EQ(rd.stop(), 0);
        EXPECT_EQ(sm.stop(), 0);
    });
}
