// Block instances: descriptions, process ids, ports, log settings, states
// and the printers.
#include <cstdlib>
#include <ctime>

#include "ScfgApiTestUtil.h"

using namespace scfgapitest;

namespace {

// Checks the block instance calls against a small hand-built configuration, comparing return
// codes, output values and log lines. A fixture test fills the tables with node(), changes single
// rows if it needs odd values, calls open() and then queries through the API with a LogCapture in
// place. Outputs are often preset to a marker value, to show that a refused call leaves them
// alone. The printer test at the end works on plain structs and needs no tables.
constexpr key_t kKeyInst = 0x5C0F0501;

// node() is called by each test and not by the constructor, so a test can alter rows between
// filling the tables and open().
class ScfgInst : public ApiTest {
protected:
    ScfgInst() : ApiTest(kKeyInst) {}

    // ZOVE (12) on the own host 1 with highest instance 3: instance 0 NORM,
    // 1 ALVE, 2 FAIL.
    void node()
    {
        // The block allows instances 0 to 3 but only 0 to 2 get a status row. Instance 3 therefore
        // serves as the one that is valid for the block yet unknown as an instance.
        addBlock(12, "ZOVE", 3, BLK_PRIO_MAJ, uTrue);
        addHost(1, myHost(), {12}, {ipcId(1, 12, 0), ipcId(1, 12, 1), ipcId(1, 12, 2)});
        // Pids and ports differ per instance, so an answer taken from the wrong row shows up. The
        // 7000 range belongs to the status rows; the configured ports read back in the Ports test
        // are in the 9000 range.
        addInst(ipcId(1, 12, 0), "ZOVE", BLK_NORM_STS, 4711, 7000);
        addInst(ipcId(1, 12, 1), "ZOVE", BLK_ALVE_STS, 4712, 7001);
        addInst(ipcId(1, 12, 2), "ZOVE", BLK_FAIL_STS, 4713, 7002);
    }
    // Direct access to the status rows, for planting values before open().
    BlkStsList* stsTable() { return table<BlkStsList>(kBlkStsAt); }
};

} // namespace

// The ALVE instance has pid 4712 in its row, yet the call must refuse it with scfgRtnBadState,
// because a pid is given out for status NORM only.
TEST_F(ScfgInst, ProcessIdOnlyOfNormalInstance)
{
    node();
    open();
    LogCapture log;
    // A marker no row contains, so an unwanted write by the refused call is noticed.
    pid_t      pid = -5;
    EXPECT_EQ(scfgGetBlkInstPID(ipcId(1, 12, 1), &pid), scfgRtnBadState);
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkInstPID] HostID[1] BlockID[12] InstID[1] Other(ALVE) status"));
    EXPECT_EQ(pid, -5);
    EXPECT_EQ(scfgGetBlkInstPID(ipcId(1, 12, 0), &pid), scfgRtnSucc);
    EXPECT_EQ(pid, 4711);
    EXPECT_EQ(scfgGetBlkInstPID(ipcId(1, 12, 3), &pid), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkInstPID] invalid ipcID HostID[1] BlockID[12] InstID[3]"));
    EXPECT_EQ(scfgGetBlkInstPID(ipcId(1, 12, 0), nullptr), scfgRtnBadArg);
}

TEST_F(ScfgInst, Ports)
{
    node();
    open();
    LogCapture log;
    xui16      port = 1;
    // The status row's port, whatever the status.
    EXPECT_EQ(scfgGetBlkInstPort(ipcId(1, 12, 2), &port), scfgRtnSucc);
    EXPECT_EQ(port, 7002);
    EXPECT_EQ(scfgGetBlkInstPort(ipcId(1, 12, 3), &port), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkInstPort] invalid ipcID. HostID[1] BlockID[12] InstID[3]"));

    // The configured port, entries 0 to the highest instance.
    EXPECT_EQ(scfgGetBlkInstPort((xBlockID)12, 3, &port), scfgRtnSucc);
    EXPECT_EQ(port, 9003);
    port = 1;
    // One past the highest instance 3: refused, and the marker 1 stays in port.
    EXPECT_EQ(scfgGetBlkInstPort((xBlockID)12, 4, &port), scfgRtnFail);
    EXPECT_EQ(port, 1);
    EXPECT_TRUE(log.has("<scfgGetBlkInstPort> blk(12) maxInst(3) > input inst(4)"));
    EXPECT_EQ(scfgGetBlkInstPort((xBlockID)13, 0, &port), scfgRtnFail);
    EXPECT_TRUE(log.has("<scfgGetBlkInstPort> get blk(13) info fail."));
    EXPECT_EQ(scfgGetBlkInstPort("ZOVE", 2, &port), scfgRtnSucc);
    EXPECT_EQ(port, 9002);
    EXPECT_EQ(scfgGetBlkInstPort("", 2, &port), scfgRtnFail);
    EXPECT_TRUE(log.has("<scfgGetBlkInstPort> : get block() ID fail."));
    EXPECT_EQ(scfgGetBlkInstPort((const xc8*)nullptr, 2, &port), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkInstPort]PTR IS NULL. blkName("));

    // Lines under APP alone still appear; the LIBNCFG ones do not.
    log.clear();
    g_procMask = MOD_APP;
    EXPECT_EQ(scfgGetBlkInstPort((xBlockID)12, 4, &port), scfgRtnFail);
    EXPECT_TRUE(log.has("maxInst(3) > input inst(4)"));
    EXPECT_FALSE(log.has("[START scfgGetBlkInstPort]"));
}

TEST_F(ScfgInst, Descriptions)
{
    node();
    open();
    LogCapture      log;
    ScfgBlkInstInfo ii{};
    ASSERT_EQ(scfgGetBlkInstInfo(ipcId(1, 12, 0), &ii), scfgRtnSucc);
    // The id packs host, block and instance: host 1, block 12 as 0x0C and instance 0 in the low
    // byte give 0x00010C00.
    EXPECT_EQ(ii.mIpcID.ipcid_i, 0x00010C00u);
    EXPECT_STREQ(ii.mName, "ZOVE");
    EXPECT_EQ(ii.mPid, 4711);
    EXPECT_EQ(ii.mPort, 7000);
    EXPECT_STREQ(ii.mStsStr, "NORM");
    EXPECT_STREQ(ii.mDRsnStr, "NONE");
    EXPECT_STREQ(ii.mRWhoStr, "NONE");
    EXPECT_TRUE(log.has("[DUMP][scfgGetBlkInstInfo] HostID[1] BlockID[12] InstID[0] pid(4711) port(7000) sts(NORM)"));

    // The overloads are asked for different instances, so each answer shows that its own arguments
    // were used.
    ASSERT_EQ(scfgGetBlkInstInfo((xHostID)1, (xBlockID)12, 1, &ii), scfgRtnSucc);
    EXPECT_EQ(ii.mSts, BLK_ALVE_STS);
    ASSERT_EQ(scfgGetBlkInstInfo((xHostID)1, "ZOVE", 2, &ii), scfgRtnSucc);
    EXPECT_EQ(ii.mSts, BLK_FAIL_STS);
    // These forms take no host id; they find the rows of host 1 because node() registers it under
    // myHost().
    ASSERT_EQ(scfgGetMyBlkInstInfo((xBlockID)12, 1, &ii), scfgRtnSucc);
    EXPECT_EQ(ii.mPid, 4712);
    ASSERT_EQ(scfgGetMyBlkInstInfo("ZOVE", 2, &ii), scfgRtnSucc);
    EXPECT_EQ(ii.mPid, 4713);
    // By process id, whatever the status.
    ASSERT_EQ(scfgGetMyBlkInstInfo((pid_t)4713, &ii), scfgRtnSucc);
    EXPECT_EQ(ii.mIpcID.ipcid_i, 0x00010C02u);
    EXPECT_TRUE(log.has("[DUMP][scfgGetMyBlkInstInfo] process(4713) is blockID(12) instID(2)"));

    // The last good answer, compared after the three refusals below to show that none of them
    // touched ii.
    ScfgBlkInstInfo keep = ii;
    EXPECT_EQ(scfgGetMyBlkInstInfo((pid_t)0, &ii), scfgRtnBadVal);
    // The refusals share writers: a new interval before the one read.
    uLogSiteRestart();
    EXPECT_EQ(scfgGetMyBlkInstInfo((pid_t)999, &ii), scfgRtnBadVal);
    EXPECT_TRUE(log.has("[ERR][scfgGetMyBlkInstInfo]fail to get blk sts (pid: 999)"));
    EXPECT_EQ(scfgGetBlkInstInfo(ipcId(1, 12, 3), &ii), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkInstInfo]fail to get blk sts. HostID[1] BlockID[12] InstID[3]"));
    EXPECT_EQ(memcmp(&keep, &ii, sizeof(ii)), 0);
}

TEST_F(ScfgInst, StatesAndStateTexts)
{
    node();
    open();
    LogCapture   log;
    SCFG_BLK_STS st = BLK_NONE_STS;
    EXPECT_EQ(scfgGetBlkInstSts(ipcId(1, 12, 1), &st), scfgRtnSucc);
    EXPECT_EQ(st, BLK_ALVE_STS);
    EXPECT_TRUE(log.has("[DUMP][scfgGetBlkInstSts] HostID[1] BlockID[12] InstID[1] status(ALVE)"));
    xc8 buf[16] = "x";
    EXPECT_EQ(scfgGetBlkInstStsStr(ipcId(1, 12, 1), buf), scfgRtnSucc);
    EXPECT_STREQ(buf, "ALVE");
    // An unknown instance: two functions, two results.
    EXPECT_EQ(scfgGetBlkInstSts(ipcId(1, 12, 3), &st), scfgRtnNotExist);
    EXPECT_EQ(scfgGetBlkInstStsStr(ipcId(1, 12, 3), buf), scfgRtnFail);
    EXPECT_EQ(scfgGetBlkInstStsStr(ipcId(1, 12, 3), buf, sizeof(buf)), scfgRtnFail);
    EXPECT_EQ(scfgGetBlkInstSts(ipcId(1, 12, 0), nullptr), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkInstSts]PTR IS NULL. blkSts("));

    strcpy(buf, "keep");
    // "NORM" has 4 characters and needs a fifth byte for the terminator, so size 4 is refused with
    // the buffer intact and size 5 succeeds.
    EXPECT_EQ(scfgGetBlkInstStsStr(ipcId(1, 12, 0), buf, 4), scfgRtnBadVal);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkInstStsStr]buf size(4) is less then blkSts (4)"));
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(scfgGetBlkInstStsStr(ipcId(1, 12, 0), buf, 5), scfgRtnSucc);
    EXPECT_STREQ(buf, "NORM");
}

// Values a process manager should never store are named "UNKNOWN" and never
// index past a name table (the sanitizers watch).
TEST_F(ScfgInst, OutOfRangeValuesPrintUnknown)
{
    node();
    BlkSts* row = nullptr;
    // Row 0 is instance 0, the first one node() added. It is changed before open(), so the API
    // meets the bad values as stored data.
    ASSERT_TRUE(stsTable()->mFind(0, &row));
    row->mBlkSts = (SCFG_BLK_STS)9;
    // A negative value matters on its own: a check against the upper end alone would let it index
    // before the table.
    row->mDRsn = (SCFG_BLK_DRSN)-3;
    row->mRWho = (SCFG_BLK_RWHO)77;
    BlkInfo* blk = nullptr;
    // Blocks are found by their id, here 12, whereas the status table above is addressed by row.
    ASSERT_TRUE(table<BlkInfoList>(kBlkInfoAt)->mFind(12, &blk));
    blk->mPrio = (SCFG_BLK_PRIO)4;
    open();
    LogCapture log;

    ScfgBlkInstInfo ii{};
    ASSERT_EQ(scfgGetBlkInstInfo(ipcId(1, 12, 0), &ii), scfgRtnSucc);
    EXPECT_STREQ(ii.mStsStr, "UNKNOWN");
    EXPECT_STREQ(ii.mDRsnStr, "UNKNOWN");
    EXPECT_STREQ(ii.mRWhoStr, "UNKNOWN");
    EXPECT_STREQ(scfgBlkInstInfo2Str(&ii), "HostID[1] BlockID[12] InstID[0] pid(4711) port(7000) sts(UNKNOWN) "
                                           "reason(UNKNOWN) by(UNKNOWN)");
    pid_t pid = 0;
    // An unnamed status is not NORM either, so the pid is refused as for any other state.
    EXPECT_EQ(scfgGetBlkInstPID(ipcId(1, 12, 0), &pid), scfgRtnBadState);
    EXPECT_TRUE(log.has("Other(UNKNOWN) status"));
    // The five-byte contract of the unsized form cannot hold the text.
    xc8 small[5] = "abcd";
    EXPECT_EQ(scfgGetBlkInstStsStr(ipcId(1, 12, 0), small), scfgRtnBadVal);
    EXPECT_STREQ(small, "abcd");
    xc8 big[16];
    EXPECT_EQ(scfgGetBlkInstStsStr(ipcId(1, 12, 0), big, sizeof(big)), scfgRtnSucc);
    EXPECT_STREQ(big, "UNKNOWN");
    // A zeroed row built by hand, which is why the timer id and pid print as 0.
    BlkSts s{};
    s.mIpcID = ipcId(1, 12, 0);
    s.mBlkSts = (SCFG_BLK_STS)5;
    EXPECT_STREQ(scfgUtilBlkSts2Str(&s), "HostID[1] BlockID[12] InstID[0] sts(UNKNOWN) tmID(0) pid(0)");

    ScfgBlkInfo bi{};
    ASSERT_EQ(scfgGetBlkInfo((xBlockID)12, &bi), scfgRtnSucc);
    EXPECT_STREQ(bi.mPrioStr, "UNKNOWN");
    EXPECT_STREQ(scfgBlkInfo2Str(&bi), "block(ZOVE:12) prio(UNKNOWN) maxInst(3) velna(uTrue)");
}

TEST_F(ScfgInst, LogSettingsOfAnInstance)
{
    node();
    BlkSts* row = nullptr;
    ASSERT_TRUE(stsTable()->mFind(0, &row));
    row->mLogLevel = LOG_FILE | LOG_MAJ | LOG_CRIT;
    row->mLogMask = MOD_APP | MOD_LIBNCFG;
    open();
    LogCapture log;
    xui32      lev = 0, mask = 0;
    // The text buffer is optional, and a null one still yields level and mask. The two number
    // outputs are required, as the null mask at the end of this test shows.
    ASSERT_EQ(scfgGetBlkLogInfo(1, "ZOVE", 0, &lev, &mask, nullptr), scfgRtnSucc);
    EXPECT_EQ(lev, LOG_FILE | LOG_MAJ | LOG_CRIT);
    EXPECT_EQ(mask, MOD_APP | MOD_LIBNCFG);
    static xc8 text[1024];
    // Filled with '#' so that the comparison holds only if the call writes the terminator itself.
    memset(text, '#', sizeof(text));
    ASSERT_EQ(scfgGetBlkLogInfo(1, "ZOVE", 0, &lev, &mask, text), scfgRtnSucc);
    EXPECT_STREQ(text, uLogGet(lev, mask));
    // Guards the comparison above, which would also hold if both texts were empty.
    EXPECT_NE(text[0], '\0');
    EXPECT_TRUE(log.has("[DUMP][scfgGetBlkLogInfo]LogLevel:0x00001801, LogMask:0x00000081, Str:"));

    lev = 5;
    EXPECT_EQ(scfgGetBlkLogInfo(1, "ZOVE", 3, &lev, &mask, nullptr), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkLogInfo]scfgGetBlkIpcID() fail"));
    EXPECT_EQ(lev, 5u);
    EXPECT_EQ(scfgGetBlkLogInfo(1, "", 0, &lev, &mask, nullptr), scfgRtnBadArg);
    EXPECT_EQ(scfgGetBlkLogInfo(1, "ZOVE", 0, &lev, nullptr, nullptr), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkLogInfo]PTR IS NULL. pLogMask("));
}

// The text fields of the structs stay empty while the numeric values are set, so the expected
// names show that the printers derive them from the values.
TEST(ScfgPrinters, Texts)
{
    ScfgBlkInfo bi{};
    bi.mID = 12;
    snprintf(bi.mName, sizeof(bi.mName), "ZOVE");
    bi.mIsVelna = uTrue;
    bi.mPrio = BLK_PRIO_MAJ;
    bi.mMaxInst = 3;
    EXPECT_STREQ(scfgBlkInfo2Str(&bi), "block(ZOVE:12) prio(MAJ) maxInst(3) velna(uTrue)");
    bi.mIsVelna = uFalse;
    bi.mPrio = BLK_PRIO_ONES;
    EXPECT_STREQ(scfgBlkInfo2Str(&bi), "block(ZOVE:12) prio(ONES) maxInst(3) velna(uFalse)");
    EXPECT_STREQ(scfgBlkInfo2Str(nullptr), "");

    ScfgBlkInstInfo ii{};
    ii.mIpcID = ipcId(3, 12, 2);
    ii.mPid = 4711;
    ii.mPort = 9000;
    ii.mSts = BLK_NORM_STS;
    ii.mDRsn = BLK_DRSN_NONE;
    ii.mRWho = BLK_RWHO_ZURE;
    EXPECT_STREQ(scfgBlkInstInfo2Str(&ii),
                 "HostID[3] BlockID[12] InstID[2] pid(4711) port(9000) sts(NORM) reason(NONE) by(ZURE)");
    EXPECT_STREQ(scfgBlkInstInfo2Str(nullptr), "");

    // Texts that fill their fields without a terminator stay inside them.
    LinkSet ls;
    // No byte of the struct is zero, so a printer that looked for a terminator would run past the
    // field. The expected output stops at 63 characters for the name and 46 for each address.
    memset(&ls, 'A', sizeof(ls));
    // Set after the fill, which would otherwise leave the ids and the link count with meaningless
    // numbers.
    ls.mID = 3;
    ls.mHostID = 1;
    ls.mLinkList.mCnt = 2;
    std::string t = scfgLinkSet2Str(&ls);
    EXPECT_EQ(t, "Link(" + std::string(63, 'A') + ":3) hostID(1) HostIP(" + std::string(46, 'A') + ":" +
                     std::string(46, 'A') + ") linkNum(2)");
    EXPECT_STREQ(scfgLinkSet2Str(nullptr), "");

    const char* oldTz = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(scfgUtilTimeStamp2Str(0), "1970/01/01 00:00:00");
    // 1700000000 is 19675 days of 86400 s plus 80000 s, and 80000 s is 22:13:20. The checks are
    // EXPECT, not ASSERT, so a failure still reaches the code that restores TZ.
    EXPECT_STREQ(scfgUtilTimeStamp2Str(1700000000), "2023/11/14 22:13:20");
    // A variable that was not set before is removed again, since an empty TZ is not the same as
    // none.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
