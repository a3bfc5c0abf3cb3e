// Open and close, result texts, host, block and instance-identity lookups.
#include "ScfgApiTestUtil.h"

#include "BASE/Util/ULogTally.h"

using namespace scfgapitest;

namespace {

// ScfgParam uses 0x5C0F0601, so its segment and this one stay apart.
constexpr key_t kKeyApi = 0x5C0F0401;

// Most tests here start from node() and add what they need; those that depend on particular slots
// or names fill the segment themselves. Records may also be added after open(), as the API reads
// them from the segment.
class ScfgApi : public ApiTest {
protected:
    ScfgApi() : ApiTest(kKeyApi) {}

    // Own host 1 carrying ZOVE (12, instances 0 and 1); host 2 carrying
    // nothing; the block DIFM (20) configured on no host.
    void node()
    {
        // The highest instance is 5, but node() gives rows to 0 and 1 only, which leaves valid
        // numbers without a row for the identity tests.
        addBlock(12, "ZOVE", 5, BLK_PRIO_MAJ, uTrue);
        addBlock(20, "DIFM", 1);
        addHost(1, myHost(), {12}, {ipcId(1, 12, 0), ipcId(1, 12, 1)});
        addHost(2, "peer");
        addInst(ipcId(1, 12, 0), "ZOVE", BLK_NORM_STS, 4711, 7000);
        addInst(ipcId(1, 12, 1), "ZOVE", BLK_WAIT_STS, 4712, 7001);
    }
};

} // namespace

// Opens are counted: an inner close leaves the store usable and only the
// last one detaches; afterwards every kind of function learns it is closed.
TEST_F(ScfgApi, CountedOpenAndClose)
{
    // Three opens are made in all, and the closes bring the count from 3 to 2, 1 and 0. Only the
    // step to 0 detaches; a fourth close is refused.
    node();
    LogCapture log;
    // The counts below are compared with this one, because attachments that do not come from
    // scfgOpen may already exist on the segment.
    int        before = attachCount(mKey);
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    EXPECT_EQ(attachCount(mKey), before + 1);
    EXPECT_EQ(scfgOpen(), scfgRtnSucc);
    EXPECT_TRUE(log.has("[SETUP][scfgOpen]SCFG Lib is already opened!!"));
    // The second open only raises the count; it does not attach the segment again.
    EXPECT_EQ(attachCount(mKey), before + 1);
    // Each further open told whole, none a count behind another.
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    EXPECT_EQ(log.count("[SETUP][scfgOpen]SCFG Lib is already opened!!"), 2) << log.text();
    EXPECT_EQ(scfgClose(), scfgRtnSucc);

    xBlockID bid = 0;
    EXPECT_EQ(scfgClose(), scfgRtnSucc);
    EXPECT_TRUE(scfgIsOpen());
    EXPECT_FALSE(log.has("Success to close scfg lib"));
    EXPECT_EQ(scfgGetBlkID("ZOVE", &bid), scfgRtnSucc);
    EXPECT_EQ(bid, 12);
    EXPECT_EQ(attachCount(mKey), before + 1);

    EXPECT_EQ(scfgClose(), scfgRtnSucc);
    EXPECT_TRUE(log.has("[FLOW][scfgClose]Success to close scfg lib"));
    EXPECT_FALSE(scfgIsOpen());
    EXPECT_EQ(attachCount(mKey), before);

    EXPECT_EQ(scfgGetBlkID("ZOVE", &bid), scfgRtnNotOpen);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkID]SCFG LIB IS NOT OPENED!!!!"));
    // With the store closed even the version is withheld: the result is a null pointer, not a
    // code.
    EXPECT_EQ(scfgGetLibVersion(nullptr), nullptr);
    HostIDList hl;
    // Filled with 0x5A so that the comparison with a zeroed list proves that the failing call
    // cleared the whole structure, not just its count.
    memset(&hl, 0x5A, sizeof(hl));
    EXPECT_EQ(scfgGetBlkHostIDList(12, &hl), scfgRtnFail);
    HostIDList zero{};
    EXPECT_EQ(memcmp(&hl, &zero, sizeof(hl)), 0);
    // The closed store shows up differently by function: scfgRtnNotOpen for the block id,
    // scfgRtnFail for the host list, scfgRtnNotExist here. Callers may depend on each.
    EXPECT_EQ(scfgSetBlkInfo(ipcId(1, 12, 0), 99, 1000), scfgRtnNotExist);
    EXPECT_EQ(scfgClose(), scfgRtnFail);
    EXPECT_TRUE(log.has("[WARN][scfgClose]SCFG Lib is already closed"));

    // A full close is not final: the store can be opened again and the same calls work.
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    EXPECT_EQ(scfgGetBlkID("ZOVE", &bid), scfgRtnSucc);
    xc8 ver[64] = {};
    // Given a buffer the function fills and returns it; given null it returns a text of its own.
    EXPECT_EQ(scfgGetLibVersion(ver), ver);
    EXPECT_STREQ(ver, SCFG_LIB_VERSION_STR);
    EXPECT_STREQ(scfgGetLibVersion(nullptr), SCFG_LIB_VERSION_STR);
    ASSERT_NE(scfgGetLibCrtTime(nullptr), nullptr);
    EXPECT_NE(scfgGetLibCrtTime(nullptr)[0], '\0');
    EXPECT_EQ(scfgGetBlkHostIDList(12, &hl), scfgRtnSucc);
    EXPECT_EQ(hl.mCnt, 1u);
    EXPECT_EQ(scfgSetBlkInfo(ipcId(1, 12, 0), 99, 1000), scfgRtnSucc);
    // Read back through the creator, not the API, to show that the segment itself changed. Pid and
    // load time are new, and the status keeps the value node() gave it.
    BlkSts row{};
    ASSERT_TRUE(z->mng.mGetBlkSts(ipcId(1, 12, 0), &row));
    EXPECT_EQ(row.mPid, 99);
    EXPECT_EQ(row.mLoadTime, 1000);
    EXPECT_EQ(row.mBlkSts, BLK_NORM_STS);
}

TEST_F(ScfgApi, OpenWithoutSegmentFails)
{
    LogCapture log;
    // Points the library at a key for which this test creates no segment.
    KeyEnv     other(0x5C0F04FF);
    EXPECT_EQ(scfgOpen(), scfgRtnFail);
    EXPECT_TRUE(log.has("[ERR][scfgOpen]FAIL TO OPEN SCFG LIB"));
    EXPECT_FALSE(scfgIsOpen());
    // The failed open must not have been counted, or this close would succeed.
    EXPECT_EQ(scfgClose(), scfgRtnFail);
}

// Needs neither segment nor open store, hence a plain TEST without the fixture.
TEST(ScfgRtnText, NamesAndBounds)
{
    LogCapture log;
    xc8        buf[64] = "untouched";
    EXPECT_EQ(scfgRtn2Str(scfgRtnNotExist, buf), buf);
    EXPECT_STREQ(buf, "NOT_EXIST");
    strcpy(buf, "untouched");
    // 7 and -1 lie outside the known codes. Both give null and leave the buffer alone, which is
    // why it was set back to "untouched" first.
    EXPECT_EQ(scfgRtn2Str((ScfgRtn)7, buf), nullptr);
    EXPECT_EQ(scfgRtn2Str((ScfgRtn)-1, buf), nullptr);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_TRUE(log.has("[ERR][scfgRtn2Str]invailed rtn code (7)"));
    // A null buffer is allowed here: the text is returned directly.
    EXPECT_STREQ(scfgRtn2Str(scfgRtnSucc, nullptr), "SUCC");
    EXPECT_STREQ(scfgRtn2Str(scfgRtnBadState, nullptr), "BAD_STATE");
}

// The own host is the one named exactly as gethostname reports.
TEST_F(ScfgApi, OwnHostAndIdentity)
{
    node();
    // This row is not in host 1's instance list, which names 0 and 1 only. It serves the check
    // below that a row is enough.
    addInst(ipcId(1, 12, 4), "ZOVE", BLK_NORM_STS);
    open();
    LogCapture log;
    xHostID    hid = 0;
    EXPECT_EQ(scfgGetMyHostID(&hid), scfgRtnSucc);
    EXPECT_EQ(hid, 1);
    hid = 0;
    EXPECT_EQ(scfgGetHostID(myHost().c_str(), &hid), scfgRtnSucc);
    EXPECT_EQ(hid, 1);
    EXPECT_EQ(scfgGetHostID("nohost", &hid), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[ERR][scfgGetHostID] host(nohost) not exist"));
    EXPECT_EQ(scfgGetHostID("", &hid), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetHostID]INPUT STRING IS INVAILD. hostname is null or len is 0)"));
    EXPECT_EQ(scfgGetHostID("peer", nullptr), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetHostID]PTR IS NULL. hid("));

    IpcID id;
    // All bits are set beforehand so that a zero padding byte can only have been written by the
    // call.
    id.ipcid_i = 0xFFFFFFFF;
    EXPECT_EQ(scfgGetMyIpcID("ZOVE", 0, &id), scfgRtnSucc);
    // The bytes from the top are padding, host, block and instance: 00, 01, 0C (block 12), 00.
    EXPECT_EQ(id.ipcid_i, 0x00010C00u);
    EXPECT_EQ(id.ipcid_s.mPadding, 0);
    id.ipcid_i = 0xFFFFFFFF;
    EXPECT_EQ(scfgGetMyIpcID((xBlockID)12, 1, &id), scfgRtnSucc);
    EXPECT_EQ(id.ipcid_i, 0x00010C01u);

    // Instance 3 is below the block's highest instance 5 but has no row.
    id.ipcid_i = 0xABCD;
    EXPECT_EQ(scfgGetBlkIpcID((xHostID)1, (xBlockID)12, 3, &id), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkIpcID]invailed ipcid HostID[1] BlockID[12] InstID[3]"));
    EXPECT_EQ(id.ipcid_i, 0xABCDu);
    // Instance 4 is valid by its row alone.
    EXPECT_EQ(scfgGetBlkIpcID((xHostID)1, (xBlockID)12, 4, &id), scfgRtnSucc);
    EXPECT_EQ(id.ipcid_i, 0x00010C04u);
    EXPECT_EQ(scfgGetBlkIpcID("ZOVE", (xHostID)1, 0, &id), scfgRtnSucc);
    EXPECT_EQ(id.ipcid_i, 0x00010C00u);
    // The refusals share writers: a new interval before the one read.
    uLogSiteRestart();
    EXPECT_EQ(scfgGetBlkIpcID(nullptr, (xHostID)1, 0, &id), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkIpcID]PTR IS NULL. name("));
}

TEST_F(ScfgApi, OwnHostNameDifferingInCaseIsNotOwnHost)
{
    std::string n = myHost();
    bool        changed = false;
    // Flips the case of each letter, so the stored name differs from the real one in case alone.
    // The casts keep negative char values out of the ctype functions, where they are undefined.
    for (char& c : n) {
        if (isalpha((unsigned char)c)) {
            c = isupper((unsigned char)c) ? (char)tolower((unsigned char)c) : (char)toupper((unsigned char)c);
            changed = true;
        }
    }
    // Without letters the name would be unchanged and the host would rightly be found as the own
    // one.
    if (!changed)
        GTEST_SKIP() << "host name without letters";
    addBlock(12, "ZOVE", 0);
    addHost(1, n, {12}, {ipcId(1, 12, 0)});
    addInst(ipcId(1, 12, 0), "ZOVE", BLK_NORM_STS);
    open();
    xHostID hid = 77;
    EXPECT_EQ(scfgGetMyHostID(&hid), scfgRtnFail);
    EXPECT_EQ(hid, 77);
    IpcID id{};
    EXPECT_EQ(scfgGetMyIpcID("ZOVE", 0, &id), scfgRtnFail);
    static ScfgHostInfo hi;
    EXPECT_EQ(scfgGetMyHostInfo(&hi), scfgRtnFail);
    // The record itself is sound and is found under its stored name; only the lookups of the own
    // host fail.
    EXPECT_EQ(scfgGetHostID(n.c_str(), &hid), scfgRtnSucc);
    EXPECT_EQ(hid, 1);
}

// Only a live instance (ALVE or NORM) answers for its process id.
TEST_F(ScfgApi, InstanceByProcessId)
{
    node();
    addInst(ipcId(1, 12, 2), "ZOVE", BLK_ALVE_STS, 4713);
    // Writes host 1 again with instance 2 in its list. The search by pid goes through the host's
    // list, so the new row alone would not do.
    addHost(1, myHost(), {12}, {ipcId(1, 12, 0), ipcId(1, 12, 1), ipcId(1, 12, 2)});
    open();
    LogCapture log;
    struct Case {
        xHostID hid;
        pid_t   pid;
        ScfgRtn rtn;
        xui32   id;
    };
    // A waiting instance is answered like an unknown pid. Pid 4711 is running on host 1, but
    // asking host 2 for it fails, and host 99 does not exist at all. Pid 0 is refused as a value.
    const Case cases[] = {
        {1, 4711, scfgRtnSucc, 0x00010C00},     // NORM
        {1, 4713, scfgRtnSucc, 0x00010C02},     // ALVE
        {1, 4712, scfgRtnFail, 0},              // WAIT
        {1, 5555, scfgRtnFail, 0},              // nobody
        {1, 0, scfgRtnBadVal, 0},
        {2, 4711, scfgRtnFail, 0},              // another host's list
        {99, 4711, scfgRtnNotExist, 0},
    };
    for (const Case& c : cases) {
        IpcID id;
        id.ipcid_i = 0xEEEEEEEE;
        EXPECT_EQ(scfgGetBlkIpcID(c.hid, c.pid, &id), c.rtn) << c.hid << "/" << c.pid;
        // On refusal the id must still be the 0xEEEEEEEE set before the call.
        EXPECT_EQ(id.ipcid_i, c.rtn == scfgRtnSucc ? c.id : 0xEEEEEEEEu) << c.hid << "/" << c.pid;
    }
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkIpcID]fail to find blk inst info by pid(4712)"));
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkIpcID]invaield pid(0)"));
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkIpcID] host(99) not exist"));
    EXPECT_TRUE(log.has("[DUMP][scfgGetBlkIpcID]HOST ID: 1, PID: 4713, IPCID: 0x00010c02"));
}

// Listing walks the slots from 1 below the table's bound and skips the
// empty ones, the first with a line, the others counted.
TEST_F(ScfgApi, ListsSkipEmptySlots)
{
    // Block 20 is added before 12 on purpose of the order check below: the block list comes out by
    // slot, 12 first.
    addBlock(20, "DIFM", 0);
    addBlock(12, "ZOVE", 3);
    addHost(1, myHost(), {12});
    addHost(2, "h2", {12, 20});
    addHost(5, "h5", {30});
    addHost(7, "h7", {20});
    addInst(ipcId(2, 20, 0), "DIFM", BLK_NORM_STS);
    addInst(ipcId(1, 12, 0), "ZOVE", BLK_NORM_STS);
    open();
    LogCapture log;

    // Bound 8 after host 7; cut it to 6 to see exactly slots 1 to 5.
    HostInfoList* ht = table<HostInfoList>(kHostAt);
    // The bound is exclusive, so 6 hides host 7 and leaves 3 and 4 as the only empty slots on the
    // walk.
    ht->mMaxEleId = 6;
    HostIDList hl;
    ASSERT_EQ(scfgGetHostIDList(&hl), scfgRtnSucc);
    ASSERT_EQ(hl.mCnt, 3u);
    EXPECT_EQ(hl.mList[0], 1);
    EXPECT_EQ(hl.mList[1], 2);
    EXPECT_EQ(hl.mList[2], 5);
    // One site for every empty slot: the first whole, the next counted.
    EXPECT_TRUE(log.has("[WARN][scfgGetHostIDList]fail to get host info hid(3) "));
    EXPECT_FALSE(log.has("[WARN][scfgGetHostIDList]fail to get host info hid(4) "));
    // The repeat for slot 4 was only counted; flushing brings that count out as a line.
    uLogTallyFlush();
    EXPECT_TRUE(log.has("and 1 more like this")) << log.text();
    EXPECT_TRUE(log.has("[DUMP][scfgGetHostIDList] 2th hostID(5)"));
    EXPECT_TRUE(log.has("[DUMP][scfgGetHostIDList] Count[3]"));
    // Put back, because the search for block 20 below must reach host 7.
    ht->mMaxEleId = 8;

    memset(&hl, 0x5A, sizeof(hl));
    // Valid ids run from 1 to one below the bound, here 1 to 20, so 0 and 21 are both refused. The
    // list is emptied even then.
    EXPECT_EQ(scfgGetBlkHostIDList(0, &hl), scfgRtnBadVal);
    EXPECT_EQ(hl.mCnt, 0u);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkHostIDList]invailed block id(0), block elem id(21)"));
    EXPECT_EQ(scfgGetBlkHostIDList(21, &hl), scfgRtnBadVal);
    ASSERT_EQ(scfgGetBlkHostIDList(20, &hl), scfgRtnSucc);
    ASSERT_EQ(hl.mCnt, 2u);
    EXPECT_EQ(hl.mList[0], 2);
    EXPECT_EQ(hl.mList[1], 7);
    EXPECT_EQ(scfgGetBlkHostIDList(20, nullptr), scfgRtnBadArg);

    BlkIDList bl;
    ASSERT_EQ(scfgGetBlkIDList(&bl), scfgRtnSucc);
    ASSERT_EQ(bl.mCnt, 2u);
    EXPECT_EQ(bl.mList[0], 12);
    EXPECT_EQ(bl.mList[1], 20);
    // The first empty slot's line whole, the others counted.
    EXPECT_TRUE(log.has("[WARN][scfgGetBlkIDList]fail to get blk info (1) ")) << log.text();
    // Slots 1 to 11 and 13 to 19 are empty, 18 in all, yet only one line is written in full.
    EXPECT_EQ(log.count("[WARN][scfgGetBlkIDList]fail to get blk info ("), 1);

    static IpcIDList il;
    ASSERT_EQ(scfgGetBlkInstIDList(&il), scfgRtnSucc);
    ASSERT_EQ(il.mCnt, 2u);
    // Instances come in the order their rows were added, not by id: host 2, block 20 (0x14) first,
    // then host 1, block 12.
    EXPECT_EQ(il.mList[0].ipcid_i, 0x00021400u);
    EXPECT_EQ(il.mList[1].ipcid_i, 0x00010C00u);
    EXPECT_TRUE(log.has("[DUMP][scfgGetBlkInstIDList] 1th HostID[1] BlockID[12] InstID[0]"));

    BlkIDList hb;
    ASSERT_EQ(scfgGetHostBlkIDList(2, &hb), scfgRtnSucc);
    EXPECT_EQ(hb.mCnt, 2u);
    EXPECT_EQ(scfgGetHostBlkIDList(3, &hb), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetHostBlkIDList] hostID(3) not exist"));
}

TEST_F(ScfgApi, HostAndBlockDescriptions)
{
    node();
    // Link sets 3 and 9 belong to host 1, and 4, lying between them, to host 2. The description of
    // each host must pick out its own.
    addLinkSet(3, 1, 6, bkIPvModeV4, "10.0.0.1");
    addLinkSet(4, 2, 4, bkIPvModeV4, "10.0.0.2");
    addLinkSet(9, 1, 2, bkIPvModeV4, "10.0.0.9");
    open();
    LogCapture          log;
    static ScfgHostInfo hi;
    ASSERT_EQ(scfgGetMyHostInfo(&hi), scfgRtnSucc);
    EXPECT_EQ(hi.mID, 1);
    EXPECT_EQ(std::string(hi.mName), myHost());
    EXPECT_EQ(hi.mBlkIDList.mCnt, 1u);
    EXPECT_EQ(hi.mIpcIDList.mCnt, 2u);
    ASSERT_EQ(hi.mLinkSetIDList.mCnt, 2u);
    EXPECT_EQ(hi.mLinkSetIDList.mList[0], 3);
    EXPECT_EQ(hi.mLinkSetIDList.mList[1], 9);
    ASSERT_EQ(scfgGetHostInfo("peer", &hi), scfgRtnSucc);
    EXPECT_EQ(hi.mID, 2);
    EXPECT_EQ(hi.mLinkSetIDList.mCnt, 1u);
    EXPECT_TRUE(log.has("[DUMP][scfgGetHostInfo] Host(peer:2) BlkNum(0) IpcNum(0) LinkSetNum(1)"));
    // Added while the store is open and visible at once. hi still holds the peer's single link
    // set, so the count of 0 shows that old contents do not linger.
    addHost(3, "bare");
    ASSERT_EQ(scfgGetHostInfo((xHostID)3, &hi), scfgRtnSucc);
    EXPECT_EQ(hi.mLinkSetIDList.mCnt, 0u);
    EXPECT_EQ(scfgGetHostInfo((xHostID)4, &hi), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[ERR][scfgGetHostInfo]fail to get host sts (4)"));
    EXPECT_EQ(scfgGetHostInfo("nohost", &hi), scfgRtnNotExist);

    ScfgBlkInfo bi{};
    ASSERT_EQ(scfgGetBlkInfo("ZOVE", &bi), scfgRtnSucc);
    EXPECT_EQ(bi.mID, 12);
    EXPECT_EQ(bi.mMaxInst, 5);
    EXPECT_EQ(bi.mPrio, BLK_PRIO_MAJ);
    EXPECT_STREQ(bi.mPrioStr, "MAJ");
    EXPECT_EQ(bi.mIsVelna, uTrue);
    EXPECT_TRUE(log.has("[DUMP][scfgGetBlkInfo] block(ZOVE:12) prio(MAJ) maxInst(5) velna(uTrue)"));
    ASSERT_EQ(scfgGetBlkInfo((xBlockID)20, &bi), scfgRtnSucc);
    EXPECT_STREQ(bi.mName, "DIFM");
    EXPECT_EQ(scfgGetBlkInfo((xBlockID)21, &bi), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkInfo][BLK ID: 21]"));

    xui8  maxInst = 0;
    xui32 maxStamp = 0;
    EXPECT_EQ(scfgGetBlkMaxInstNum(12, &maxInst), scfgRtnSucc);
    EXPECT_EQ(maxInst, 5);
    EXPECT_EQ(scfgGetBlkMaxStamp(12, &maxStamp), scfgRtnSucc);
    // 10 is the mMaxStamp that addBlock gives to the blocks it writes.
    EXPECT_EQ(maxStamp, 10u);
    EXPECT_EQ(scfgGetBlkMaxStamp(13, &maxStamp), scfgRtnNotExist);

    static IpcIDList il;
    ASSERT_EQ(scfgGetHostBlkIpcIDList(1, &il), scfgRtnSucc);
    EXPECT_EQ(il.mCnt, 2u);
    EXPECT_EQ(il.mList[1].ipcid_i, 0x00010C01u);
}

// Names and texts copied into the caller's buffer: with a size, the text
// and its terminator must fit or nothing is written.
TEST_F(ScfgApi, SizedCopies)
{
    node();
    open();
    LogCapture log;
    xc8        buf[64];
    memset(buf, '#', sizeof(buf));
    // "ZOVE" is four characters long: size 4 has no room for the terminator, size 5 has. "peer"
    // below is tested at the same limit.
    EXPECT_EQ(scfgGetBlkName(12, buf, 4), scfgRtnBadVal);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkName]buf size(4) is less then blkInfo.mName (4)"));
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(scfgGetBlkName(12, buf, 5), scfgRtnSucc);
    EXPECT_STREQ(buf, "ZOVE");
    EXPECT_EQ(scfgGetBlkName(12, buf), scfgRtnSucc);
    EXPECT_EQ(scfgGetBlkName(13, buf), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[ERR][scfgGetBlkName]fail to get blk info (bid: 13) "));

    memset(buf, '#', sizeof(buf));
    // The refusals share writers: a new interval before the one read.
    uLogSiteRestart();
    EXPECT_EQ(scfgGetHostName(2, buf, 4), scfgRtnBadVal);
    EXPECT_TRUE(log.has("[ERR][scfgGetHostName]buf size(4) is less then hInfo.mName (4)"));
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(scfgGetHostName(2, buf, 5), scfgRtnSucc);
    EXPECT_STREQ(buf, "peer");
    EXPECT_EQ(scfgGetHostName(1, buf), scfgRtnSucc);
    EXPECT_EQ(std::string(buf), myHost());
    EXPECT_EQ(scfgGetHostName(200, buf), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetHostName] hostID(200) not exist"));
}

// The result for an unknown block name differs by function and stays so.
TEST_F(ScfgApi, UnknownBlockNameResults)
{
    node();
    open();
    IpcID           id{};
    xBlockID        bid = 0;
    ScfgBlkInfo     bi{};
    ScfgBlkInstInfo ii{};
    xui16           port = 0;
    xui32           lev = 0, mask = 0;
    // The calls run while the array is being built, so the loop only compares results already
    // stored.
    struct Case {
        const char* fn;
        ScfgRtn     got;
        ScfgRtn     want;
    };
    // Even the order of arguments matters: scfgGetBlkIpcID with the name first gives scfgRtnFail,
    // with the host first scfgRtnNotExist. Making these results uniform would break callers that
    // tell them apart.
    const Case cases[] = {
        {"scfgGetBlkID", scfgGetBlkID("NONE", &bid), scfgRtnFail},
        {"scfgGetBlkIpcID(name, host)", scfgGetBlkIpcID("NONE", (xHostID)1, 0, &id), scfgRtnFail},
        {"scfgGetBlkIpcID(host, name)", scfgGetBlkIpcID((xHostID)1, "NONE", 0, &id), scfgRtnNotExist},
        {"scfgGetMyIpcID", scfgGetMyIpcID("NONE", 0, &id), scfgRtnNotExist},
        {"scfgGetBlkInfo", scfgGetBlkInfo("NONE", &bi), scfgRtnNotExist},
        {"scfgGetBlkInstInfo", scfgGetBlkInstInfo((xHostID)1, "NONE", 0, &ii), scfgRtnFail},
        {"scfgGetBlkInstPort", scfgGetBlkInstPort("NONE", 0, &port), scfgRtnFail},
        {"scfgGetMyBlkInstInfo", scfgGetMyBlkInstInfo("NONE", 0, &ii), scfgRtnNotExist},
        {"scfgGetBlkLogInfo", scfgGetBlkLogInfo(1, "NONE", 0, &lev, &mask, nullptr), scfgRtnNotExist},
        {"scfgGetHostBlkName", scfgGetHostBlkName(1, "NONE"), scfgRtnFail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.fn;
}
