// Named keys, system parameters, subsystems, link sets and host
// addresses, blocks on hosts, signature and loading status.
#include "ScfgApiTestUtil.h"

using namespace scfgapitest;

namespace {

// ScfgApi in the other test file uses 0x5C0F0401, so the two fixtures do not meet on one segment.
constexpr key_t kKeyParam = 0x5C0F0601;

// Adds helpers for the records ApiTest has none for, named keys and subsystems. Both write through
// the creator z->mng, not through the API under test.
class ScfgParam : public ApiTest {
protected:
    ScfgParam() : ApiTest(kKeyParam) {}

    // A failing ASSERT here returns from this helper only; the calling test runs on and fails at
    // its lookups as well.
    void keys()
    {
        ShmKeyInfo k{};
        k.mKey = 0x3001;
        name(k.mName, "HA_SHMKEY");
        ASSERT_TRUE(z->mng.mSetShmKeyInfo(k, uFalse));
        SemKeyInfo s{};
        s.mKey = 0x4001;
        name(s.mName, "OAM_SEMKEY");
        ASSERT_TRUE(z->mng.mSetSemKeyInfo(s, uFalse));
    }
    void subsys(xSubID id, const char* n, std::initializer_list<xBlockID> blks = {})
    {
        SubsysInfo s{};
        s.mID = id;
        name(s.mName, n);
        // The count doubles as the next free index, which works because s starts zeroed. Nothing
        // here bounds the list, so callers must keep it short.
        for (xBlockID b : blks)
            s.mBlkIDList.mList[s.mBlkIDList.mCnt++] = b;
        ASSERT_TRUE(z->mng.mSetSubsysInfo(s, uTrue));
    }
};

} // namespace

TEST_F(ScfgParam, Keys)
{
    keys();
    open();
    LogCapture log;
    // Neither stored key is 7, so the values read back can only come from the calls.
    xui32      key = 7;
    EXPECT_EQ(scfgGetShmKey("HA_SHMKEY", &key), scfgRtnSucc);
    EXPECT_EQ(key, 0x3001u);
    EXPECT_TRUE(log.has("[DUMP][scfgGetShmKey] Shm(HA_SHMKEY) Key = 3001"));
    EXPECT_EQ(scfgGetSemKey("OAM_SEMKEY", &key), scfgRtnSucc);
    EXPECT_EQ(key, 0x4001u);
    EXPECT_TRUE(log.has("[DUMP][scfgGetSemKey] Sem(OAM_SEMKEY) Key = 4001"));

    // Set back to 7 so that the last check of the test proves that no refusal in between wrote to
    // the caller's variable.
    key = 7;
    EXPECT_EQ(scfgGetShmKey("", &key), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetShmKey] ShmKey() not exist"));
    EXPECT_EQ(scfgGetShmKey(nullptr, &key), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetShmKey]PTR IS NULL. keyName("));
    // The refusals share writers: a new interval before the one read.
    uLogSiteRestart();
    EXPECT_EQ(scfgGetShmKey("HA_SHMKEY", nullptr), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetShmKey]PTR IS NULL. pKey("));
    // The name exists, but as a shared memory key: the two kinds are looked up apart.
    EXPECT_EQ(scfgGetSemKey("HA_SHMKEY", &key), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetSemKey] SemKey(HA_SHMKEY) not exist"));
    EXPECT_EQ(key, 7u);
}

TEST_F(ScfgParam, SystemParameters)
{
    // 63 characters and the terminator fill the 64 bytes of buf exactly, so one byte less must be
    // refused.
    std::string v63(63, 'v');
    addParam("LONG_VALUE", v63.c_str());
    addParam("DB_USER_PASSWD", "secret1");
    addParam("DB_NAME", "zovedb");
    open();
    LogCapture log;

    xc8 buf[64];
    EXPECT_EQ(scfgGetSysParamValue("LONG_VALUE", buf, 64), scfgRtnSucc);
    EXPECT_EQ(std::string(buf), v63);
    memset(buf, '#', sizeof(buf));
    // The size must exceed the text length: 63 is not more than 63, so nothing is copied. The
    // first and last bytes still hold the '#' written just before.
    EXPECT_EQ(scfgGetSysParamValue("LONG_VALUE", buf, 63), scfgRtnBadVal);
    EXPECT_TRUE(log.has("[ERR][scfgGetSysParamValue]buf size(63) is less then sub name (63)"));
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(buf[63], '#');
    // Without a size the same text is copied in full, so the caller has to bring a buffer that is
    // large enough.
    EXPECT_EQ(scfgGetSysParamValue("LONG_VALUE", buf), scfgRtnSucc);
    EXPECT_EQ(std::string(buf), v63);

    std::string n64(64, 'N');
    EXPECT_EQ(scfgGetSysParamValue(n64.c_str(), buf), scfgRtnNotExist);
    // The refusals share writers: a new interval before the one read.
    uLogSiteRestart();
    EXPECT_EQ(scfgGetSysParamValue("NO_SUCH", buf), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetSysParamValue] param(NO_SUCH) not exist"));
    EXPECT_EQ(scfgGetSysParamValue("", buf), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetSysParamValue]INPUT STRING IS INVAILD. name is null or len is 0)"));
    EXPECT_EQ(scfgGetSysParamValue("DB_NAME", nullptr), scfgRtnBadArg);
    EXPECT_TRUE(log.has("[ERR][scfgGetSysParamValue]PTR IS NULL. value("));

    // Secrets reach the caller, never the log.
    log.clear();
    // The log is read after both lookups. The second value appears in plain text, which shows that
    // the masking depends on the parameter and that values are otherwise logged.
    EXPECT_EQ(scfgGetSysParamValue("DB_USER_PASSWD", buf), scfgRtnSucc);
    EXPECT_STREQ(buf, "secret1");
    EXPECT_EQ(scfgGetSysParamValue("DB_NAME", buf, sizeof(buf)), scfgRtnSucc);
    EXPECT_TRUE(log.has("[DUMP][scfgGetSysParamValue] param(DB_USER_PASSWD) value(****)"));
    EXPECT_TRUE(log.has("[DUMP][scfgGetSysParamValue] param(DB_NAME) value(zovedb)"));
    EXPECT_FALSE(log.has("secret1"));
}

TEST_F(ScfgParam, Subsystems)
{
    addBlock(12, "ZOVE", 0);
    subsys(1, "CSCF", {12, 20});
    subsys(4, "DIAM", {30});
    static HostInfo h;
    h = host(1, myHost().c_str());
    // The ids are stored as 4, then 1, against their numeric order, so that the two list functions
    // give different answers below. addHost takes no subsystem ids, hence the direct write.
    h.mSubsysIDList.mCnt = 2;
    h.mSubsysIDList.mList[0] = 4;
    h.mSubsysIDList.mList[1] = 1;
    ASSERT_TRUE(z->mng.mSetHostInfo(h, uTrue));
    open();
    LogCapture log;

    SubsysIDList sl;
    ASSERT_EQ(scfgGetSubsysIDList(&sl), scfgRtnSucc);
    ASSERT_EQ(sl.mCnt, 2u);
    // The list of all subsystems comes in id order (1, 4), while the host form further down keeps
    // the order stored in the host record (4, 1).
    EXPECT_EQ(sl.mList[0], 1);
    EXPECT_EQ(sl.mList[1], 4);
    // The logged position counts from 0, so "1th" is the second entry, subsystem 4.
    EXPECT_TRUE(log.has("[DUMP][scfgGetSubsysIDList] 1th subsysID(4)"));
    EXPECT_TRUE(log.has("[DUMP][scfgGetSubsysIDList] Count(2)"));
    ASSERT_EQ(scfgGetSubsysIDList((xHostID)1, &sl), scfgRtnSucc);
    ASSERT_EQ(sl.mCnt, 2u);
    EXPECT_EQ(sl.mList[0], 4);
    EXPECT_TRUE(log.has("[DUMP][scfgGetHostSubsysIDList] Count(2)"));
    // The host form under its second name speaks as the first.
    EXPECT_EQ(scfgGetSubsysIDList((xHostID)2, &sl), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetHostSubsysIDList] hostID(2) not exist"));

    xSubID sid = 0;
    EXPECT_EQ(scfgGetSubsysID("DIAM", &sid), scfgRtnSucc);
    EXPECT_EQ(sid, 4);
    EXPECT_TRUE(log.has("[DUMP][scfgGetSubsysID] sybsystem(DIAM) to ID(4)"));
    EXPECT_EQ(scfgGetSubsysID("NONE", &sid), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetSubsysID] subsystem(NONE) not exist"));
    xc8 buf[64];
    memset(buf, '#', sizeof(buf));
    // "DIAM" needs five bytes with its terminator: size 4 is refused with the buffer untouched,
    // size 5 succeeds.
    EXPECT_EQ(scfgGetSubsysName(4, buf, 4), scfgRtnBadVal);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(scfgGetSubsysName(4, buf, 5), scfgRtnSucc);
    EXPECT_STREQ(buf, "DIAM");
    EXPECT_EQ(scfgGetSubsysName(2, buf), scfgRtnNotExist);
    BlkIDList bl;
    // Block 20 has no record in this test, yet it is returned: the ids come back as stored in the
    // subsystem.
    ASSERT_EQ(scfgGetSubsysBlkIDList(1, &bl), scfgRtnSucc);
    ASSERT_EQ(bl.mCnt, 2u);
    EXPECT_EQ(bl.mList[1], 20);
}

// The one-argument list holds 32 subsystems: with more it is full and says
// so rather than writing past its end.
TEST_F(ScfgParam, SubsystemListBeyondItsCapacity)
{
    for (int i = 1; i <= 33; i++) {
        char n[16];
        snprintf(n, sizeof(n), "SUB%d", i);
        subsys((xSubID)i, n);
    }
    open();
    LogCapture   log;
    SubsysIDList sl;
    // The call fails and still fills the list, with ids 1 to 32; only 33 is dropped. A caller that
    // looks at the count alone would take the list for complete.
    EXPECT_EQ(scfgGetSubsysIDList(&sl), scfgRtnBadVal);
    ASSERT_EQ(sl.mCnt, 32u);
    for (xui32 i = 0; i < 32; i++)
        EXPECT_EQ(sl.mList[i], i + 1);
    EXPECT_TRUE(log.has("[ERR][scfgGetSubsysIDList]more than 32 subsystems"));
}

// Host 1: link sets 3 (IPC and multicast) and 5 (IPC). Host 2: 2 (multicast)
// and 7 (IPC). Host 3: its first listed link set (9, stored in slot 4) cannot
// be read. Host 4 has none.
TEST_F(ScfgParam, HostAddressesByLinkSetType)
{
    addHost(1, myHost());
    addHost(2, "h2");
    addHost(3, "h3");
    addHost(4, "h4");
    // The type is a set of bits, 4 for IPC and 2 for multicast, so 6 is both.
    addLinkSet(3, 1, 6, bkIPvModeV4, "10.0.0.3");
    addLinkSet(5, 1, 4, bkIPvModeV6, "fd00::5");
    addLinkSet(2, 2, 2, bkIPvModeV4, "239.1.1.2");
    addLinkSet(7, 2, 4, bkIPvModeV6, "fd00::7");
    addLinkSet(6, 3, 4, bkIPvModeV4, "10.0.0.6");
    // Written straight into slot 4, past the creator, so the slot and the id disagree. Host 3's
    // list then names 9 ahead of its good link set 6, and reading 9 fails. The lookup gives up
    // there with scfgRtnNotExist instead of going on to 6.
    LinkSet stray{};
    stray.mID = 9;
    stray.mHostID = 3;
    stray.mType = 4;
    ASSERT_NE(table<LinkSetList>(kLinkSetAt)->mISet(&stray, 4), nullptr);
    open();
    LogCapture log;

    enum Fn { IPC, MCAST, ANY };
    // lcType is passed on for ANY rows only; for IPC and MCAST it just labels the failure message.
    // The mode of a failing row is not compared.
    struct Case {
        xHostID     hid;
        Fn          fn;
        xui32       lcType;
        ScfgRtn     rtn;
        const char* addr;
        BkIPvMode   mode;
    };
    // One link set must carry all the bits asked for: host 2 has 2 and 4 on separate sets, so 6
    // fails, while 0 asks for nothing and takes the first set. Host 50 was not added, yet it fails
    // like host 4, which has no link sets; host 200 is reported as not existing.
    const Case cases[] = {
        {1, IPC, 4, scfgRtnSucc, "10.0.0.3", bkIPvModeV4},
        {1, MCAST, 2, scfgRtnSucc, "10.0.0.3", bkIPvModeV4},
        {2, IPC, 4, scfgRtnSucc, "fd00::7", bkIPvModeV6},
        {2, MCAST, 2, scfgRtnSucc, "239.1.1.2", bkIPvModeV4},
        {2, ANY, 6, scfgRtnFail, nullptr, bkIPvModeAll},
        {2, ANY, 0, scfgRtnSucc, "239.1.1.2", bkIPvModeV4},
        {3, IPC, 4, scfgRtnNotExist, nullptr, bkIPvModeAll},
        {4, IPC, 4, scfgRtnFail, nullptr, bkIPvModeAll},
        {50, IPC, 4, scfgRtnFail, nullptr, bkIPvModeAll},
        {200, IPC, 4, scfgRtnNotExist, nullptr, bkIPvModeAll},
        {200, MCAST, 2, scfgRtnNotExist, nullptr, bkIPvModeAll},
    };
    for (const Case& c : cases) {
        xc8       buf[256];
        // No row expects bkIPvModeMax on success, so finding it afterwards means the call left the
        // mode alone. The 0x5A fill does the same for the text and also shows who zeroed the tail.
        BkIPvMode mode = bkIPvModeMax;
        memset(buf, 0x5A, sizeof(buf));
        ScfgRtn r = c.fn == IPC     ? scfgGetHostIpcAddr(c.hid, &mode, buf, sizeof(buf))
                    : c.fn == MCAST ? scfgGetHostMcLocAddr(c.hid, &mode, buf, sizeof(buf))
                                    : scfgGetHostLinkSetIpAddr(c.hid, &mode, buf, sizeof(buf), c.lcType);
        std::string what = std::to_string(c.hid) + "/" + std::to_string(c.lcType);
        ASSERT_EQ(r, c.rtn) << what;
        // A refusal must leave both outputs as they were. The continue also keeps the null addr of
        // these rows away from strlen.
        if (c.rtn != scfgRtnSucc) {
            EXPECT_EQ(mode, bkIPvModeMax) << what;
            EXPECT_EQ((unsigned char)buf[0], 0x5A) << what;
            continue;
        }
        EXPECT_STREQ(buf, c.addr) << what;
        EXPECT_EQ(mode, c.mode) << what;
        // Every byte of the given length but the text is zero.
        size_t n = strlen(c.addr);
        for (size_t i = n; i < sizeof(buf); i++)
            ASSERT_EQ(buf[i], 0) << what << " at " << i;
    }
    EXPECT_TRUE(log.has("scfgGetHostLinkSetIpAddr >> scfgGetHostLinkSetIDList(200) fail"));
    EXPECT_TRUE(log.has("[WARN][scfgGetHostLinkSetIDList] hostID(200) not exist"));
    EXPECT_TRUE(log.has("[WARN][scfgGetLinkSet] linkID(9) not exist"));
    EXPECT_TRUE(log.has("scfgGetHostLinkSetIpAddr >> LinkSet[LS2, 2, 239.1.1.2]"));

    // The buffer length must hold the text and its terminator.
    xc8       buf[16];
    BkIPvMode mode = bkIPvModeMax;
    memset(buf, 0x5A, sizeof(buf));
    EXPECT_EQ(scfgGetHostIpcAddr(1, &mode, buf, 8), scfgRtnBadVal);
    EXPECT_EQ(scfgGetHostIpcAddr(1, &mode, buf, -1), scfgRtnBadVal);
    EXPECT_EQ((unsigned char)buf[0], 0x5A);
    EXPECT_EQ(mode, bkIPvModeMax);
    EXPECT_EQ(scfgGetHostIpcAddr(1, &mode, buf, 9), scfgRtnSucc);
    EXPECT_STREQ(buf, "10.0.0.3");
    EXPECT_EQ(scfgGetHostIpcAddr(1, nullptr, buf, 9), scfgRtnFail);

    LinkSetIDList ll;
    // No link sets is a success with a count of 0 here, although the address lookup for the same
    // host fails.
    ASSERT_EQ(scfgGetHostLinkSetIDList(4, &ll), scfgRtnSucc);
    EXPECT_EQ(ll.mCnt, 0u);
    ASSERT_EQ(scfgGetHostLinkSetIDList(1, &ll), scfgRtnSucc);
    ASSERT_EQ(ll.mCnt, 2u);
    EXPECT_EQ(ll.mList[0], 3);
    EXPECT_EQ(ll.mList[1], 5);
    EXPECT_TRUE(log.has("[DUMP][scfgGetHostLinkSetIDList] host(1) LinkSetNum(2)"));
    LinkSet ls;
    ASSERT_EQ(scfgGetLinkSet(3, &ls), scfgRtnSucc);
    EXPECT_STREQ(ls.mHostIP, "10.0.0.3");
    EXPECT_TRUE(log.has("[DUMP][scfgGetLinkSet] linkSet : Link(LS3:3) hostID(1) HostIP(10.0.0.3:255.255.255.0) "
                        "linkNum(0)"));
    xLinkSetID lid = 0;
    EXPECT_EQ(scfgGetLinkSetID("LS7", &lid), scfgRtnSucc);
    EXPECT_EQ(lid, 7);
    EXPECT_EQ(scfgGetLinkSetID("LS8", &lid), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[WARN][scfgGetLinkSetID] linkName(LS8) not exist"));

    // A null buffer is answered before anything else, closed store or not.
    ASSERT_EQ(scfgClose(), scfgRtnSucc);
    // Cleared so that the absence of "NOT OPENED" below speaks for the next call alone.
    log.clear();
    EXPECT_EQ(scfgGetHostIpcAddr(1, &mode, nullptr, 47), scfgRtnFail);
    EXPECT_TRUE(log.has("scfgGetHostLinkSetIpAddr >> input parameter is NULL. ipAddr("));
    EXPECT_FALSE(log.has("NOT OPENED"));
    EXPECT_EQ(scfgGetHostIpcAddr(1, &mode, buf, sizeof(buf)), scfgRtnNotOpen);
}

TEST_F(ScfgParam, BlockOnHostSignatureAndLoading)
{
    addBlock(12, "ZOVE", 0);
    addBlock(20, "DIFM", 0);
    addHost(1, myHost(), {12});
    addHost(2, "h2", {20});
    ASSERT_TRUE(z->mng.mSetSignature(0x1122334455667788ull));
    ASSERT_TRUE(z->mng.mSetLoadingStatus(uTrue));
    open();
    LogCapture log;
    EXPECT_EQ(scfgGetHostBlkName(1, "ZOVE"), scfgRtnSucc);
    // ZOVE is a known block, but host 2's block list does not name it. That gives scfgRtnNotExist,
    // while host 0 below gives scfgRtnFail.
    EXPECT_EQ(scfgGetHostBlkName(2, "ZOVE"), scfgRtnNotExist);
    EXPECT_TRUE(log.has("[DUMP][scfgGetHostBlkName]Not Exist] BlkName[ZOVE], HostId(2)"));
    EXPECT_EQ(scfgGetHostBlkName(0, "ZOVE"), scfgRtnFail);
    EXPECT_TRUE(log.has("[DUMP][scfgGetHostBlkName]BlkName[ZOVE], HostId(0)"));
    EXPECT_EQ(scfgGetHostBlkName(1, ""), scfgRtnFail);
    EXPECT_TRUE(log.has("[ERR][scfgGetHostBlkName]fail to get BlkId()"));

    xui64 sig = 0;
    EXPECT_EQ(scfgGetSignature(&sig), scfgRtnSucc);
    EXPECT_EQ(sig, 0x1122334455667788ull);
    // The signature is logged in decimal: this is 0x1122334455667788.
    EXPECT_TRUE(log.has("[DUMP][scfgGetSignature]signature:1234605616436508552"));
    Boolean done = uFalse;
    EXPECT_EQ(scfgGetLoadingStatus(&done), scfgRtnSucc);
    EXPECT_EQ(done, uTrue);
    EXPECT_EQ(scfgGetLoadingStatus(nullptr), scfgRtnFail);
    EXPECT_TRUE(log.has("<scfgGetLoadingStatus> : get loading status fail"));

    ASSERT_EQ(scfgClose(), scfgRtnSucc);
    // On a closed store this function answers scfgRtnFail, not scfgRtnNotOpen as scfgGetSignature
    // does. A null name is still told apart as a bad argument.
    EXPECT_EQ(scfgGetHostBlkName(1, "ZOVE"), scfgRtnFail);
    EXPECT_EQ(scfgGetHostBlkName(1, nullptr), scfgRtnBadArg);
    EXPECT_EQ(scfgGetSignature(&sig), scfgRtnNotOpen);
}
