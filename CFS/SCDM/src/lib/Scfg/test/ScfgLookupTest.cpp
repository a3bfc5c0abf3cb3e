/*
 * Checks how the configuration manager finds and stores rows. Filled creates a segment whose rows
 * hold the awkward cases: duplicate names, a name without terminator, a count beyond its list, and
 * rows of this and other hosts. The table test runs each lookup against it and compares the result
 * and a piece of the log. The other tests start from an empty segment and cover the writers, the
 * search for the own host and the text printers. They share one key, so each segment must be
 * removed before the next test creates its own.
 */
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScfgTestUtil.h"

using namespace scfgtest;

namespace {

constexpr key_t kKeyLookup = 0x5C0F0101;

std::string myHostName()
{
    // The buffer is zeroed and one byte longer than the length passed, so the name is terminated
    // even if gethostname cuts it off.
    char b[65] = {};
    gethostname(b, 64);
    return b;
}

// A segment with the rows the lookups below look for.
struct Filled : Zure {
    Filled() : Zure(kKeyLookup)
    {
        if (!ok)
            return;
        CfgSHMMng& m = mng;
        m.mSetHostInfo(host(1, "alpha"), uFalse);
        // Hosts 3 and 5 share a name, and a lookup by that name must return 3, the lower slot.
        m.mSetHostInfo(host(3, "dup"), uFalse);
        m.mSetHostInfo(host(5, "dup"), uFalse);
        m.mSetHostInfo(host(7, myHostName().c_str()), uFalse);
        HostInfo longName = host(9, "");
        // All bytes of the name are filled. A search for 63 times A must not match this row, and
        // reading it by ID must give a terminated copy of 63 characters.
        memset(longName.mName, 'A', sizeof(longName.mName)); // no terminator
        m.mSetHostInfo(longName, uFalse);

        for (xLinkSetID id : {0, 2, 4}) {
            LinkSet ls{};
            ls.mID = id;
            // Link sets 0 and 2 belong to host 1, and 4 belongs to host 2. ID 0 is there because
            // the list of a host's link sets leaves it out.
            ls.mHostID = id == 4 ? 2 : 1;
            name(ls.mName, ("LS" + std::to_string(id)).c_str());
            m.mSetLinkSet(ls, uFalse);
        }
        for (xVServerID id : {0, 3}) {
            VServInfo vs{};
            vs.mID = id;
            vs.mHostID = 1;
            name(vs.mName, ("VS" + std::to_string(id)).c_str());
            m.mSetVServInfo(vs, uFalse);
        }
        // Three virtual servers on host 2 are one more than the ID list can hold, which brings up
        // the warning checked at the end of the table test.
        for (xVServerID id : {1, 4, 6}) {
            VServInfo vs{};
            vs.mID = id;
            vs.mHostID = 2;
            m.mSetVServInfo(vs, uFalse);
        }
        SubsysInfo s1{}, s2{}, s3{};
        s1.mID = 2;
        // The searches by block pass over this row in slot 2 before they reach slot 4, so they
        // must limit the count to the 256 entries of the list. Its entries are all zero, so a
        // search for block 0 would match it if that ID were not refused first.
        s1.mBlkIDList.mCnt = 300; // more than the list holds
        s2.mID = 4;
        name(s2.mName, "SUB4");
        s2.mBlkIDList.mCnt = 2;
        s2.mBlkIDList.mList[0] = 12;
        s2.mBlkIDList.mList[1] = 13;
        // Block 12 is also in the subsystem with ID 4, so the search has two candidates and must
        // return 4.
        s3.mID = 6;
        s3.mBlkIDList.mCnt = 1;
        s3.mBlkIDList.mList[0] = 12;
        m.mSetSubsysInfo(s1, uFalse);
        m.mSetSubsysInfo(s2, uFalse);
        m.mSetSubsysInfo(s3, uFalse);

        SysParam p{};
        // Filling 63 bytes leaves the zero from the initialiser as terminator, which gives the
        // longest name a lookup accepts. One of 64 characters is refused for its length.
        memset(p.mName, 'P', 63);
        name(p.mValue, "v63");
        m.mSetSysParam(p, uFalse);
        SysParam e{};
        name(e.mName, "EMPTY");
        m.mSetSysParam(e, uFalse);
        SysParam d1{}, d2{};
        name(d1.mName, "DUP");
        name(d1.mValue, "first");
        name(d2.mName, "DUP");
        name(d2.mValue, "second");
        m.mSetSysParam(d1, uFalse);
        m.mSetSysParam(d2, uFalse);

        // Host 7 is the one that carries this machine's name, so a and c are local and b is not.
        // The three rows take slots 0 to 2. A lookup by pid must find 4242 and refuse 4243,
        // although a row with 4243 exists, because a pid means something on its own host alone.
        BlkSts a = blkSts(ipcId(7, 12, 0), "ZOVE");
        a.mPid = 4242;
        BlkSts b = blkSts(ipcId(1, 12, 1), "ZOVE");
        b.mPid = 4243;
        BlkSts c = blkSts(ipcId(7, 12, 2), "ZOVE");
        m.mSetBlkSts(a, uTrue);
        m.mSetBlkSts(b, uTrue);
        m.mSetBlkSts(c, uTrue);
    }
};

} // namespace

TEST(ScfgLookup, Table)
{
    Filled f;
    ASSERT_TRUE(f.ok);
    CfgSHMMng& m = f.mng;
    HostInfo   h{};
    SubsysInfo s{};
    BlkSts     bs{};
    SysParam   sp{};
    // The cases capture these variables by reference and reuse them, so a case must check the
    // output in the same expression as the call, before the next case overwrites it.
    xc8        value[64];
    xHostID    me = 0;
    std::string p63(63, 'P'), p64(64, 'P'), a63(63, 'A');

    struct Case {
        const char*              what;
        std::function<bool()>    call;
        bool                     ok;
        const char*              log; // a piece of the log, or empty
    };
    // The argument type picks the overload: for mGetBlkSts an xui32 is a slot, a plain int a pid
    // and an IpcID an instance, so the casts must stay. Three status rows put the bound at 3,
    // which makes slot 3 the first invalid one. The number logged for a missing instance is the
    // packed ID in decimal: host 7, block 12 and instance 9 give 7 * 65536 + 12 * 256 + 9 =
    // 461833.
    const std::vector<Case> cases = {
        {"host id 128", [&] { return m.mGetHostInfo((xHostID)128, &h); }, false, "INVAILD IDX: 128 (MAX: 128)"},
        {"host id free", [&] { return m.mGetHostInfo((xHostID)2, &h); }, false, "[FAIL][ID 2(0x08x) HOST INFO GET]"},
        {"host id used", [&] { return m.mGetHostInfo((xHostID)1, &h) && std::string(h.mName) == "alpha"; }, true, ""},
        {"duplicate names: lower slot", [&] { return m.mGetHostInfo("dup", &h) && h.mID == 3; }, true, ""},
        {"name differing in case", [&] { return m.mGetHostInfo("ALPHA", &h); }, false,
         "name ALPHA HOST INFO is not exsit!!!"},
        {"empty name", [&] { return m.mGetHostInfo("", &h); }, false, "INPUT STRING IS INVAILD (null or len is 0)"},
        {"null record", [&] { return m.mGetHostInfo("alpha", nullptr); }, false, "PTR IS NULL!!"},
        {"own host", [&] { return m.mGetMyHostID(&me) && me == 7; }, true, ""},
        {"unterminated name not matched", [&] { return m.mGetHostInfo(a63.c_str(), &h); }, false, "is not exsit"},
        {"unterminated name copied out bounded", [&] { return m.mGetHostInfo((xHostID)9, &h) && strlen(h.mName) == 63; },
         true, ""},
        {"subsystem of block 0", [&] { return m.mGetSubsysInfoByBlock(0, &s); }, false, "[ERR][mGetSubsysInfoByBlock]blkID is 0 !!!!"},
        {"block in two subsystems: lower slot", [&] { return m.mGetSubsysInfoByBlock(12, &s) && s.mID == 4; }, true, ""},
        {"block in none, past a count of 300", [&] { return m.mGetSubsysInfoByBlock(99, &s); }, false,
         "BlockID[99] don't placed any subsystem"},
        {"count of 300 copied out as 256", [&] { return m.mGetSubsysInfo((xSubID)2, &s) && s.mBlkIDList.mCnt == 256; },
         true, ""},
        {"subsystem by name", [&] { return m.mGetSubsysInfo("SUB4", &s) && s.mID == 4; }, true, ""},
        {"block status at mMaxEleId", [&] { return m.mGetBlkSts((xui32)3, &bs); }, false,
         "array idx(3) is invailed (max:3)"},
        {"block status by slot", [&] { return m.mGetBlkSts((xui32)1, &bs) && bs.mPid == 4243; }, true, ""},
        {"block status by pid of this host", [&] { return m.mGetBlkSts(4242, &bs) && bs.mIpcID.ipcid_s.mInstID == 0; },
         true, ""},
        {"block status by pid of another host", [&] { return m.mGetBlkSts(4243, &bs); }, false,
         "[IPC PID: 4243 IS NOT EXIST]"},
        {"block status by pid 0", [&] { return m.mGetBlkSts(0, &bs); }, false, "pid is 0 !!!!"},
        {"block status by instance", [&] { return m.mGetBlkSts(ipcId(7, 12, 2), &bs); }, true, ""},
        {"block status of no instance", [&] { return m.mGetBlkSts(ipcId(7, 12, 9), &bs); }, false,
         "[FAIL][BLOCK STS][461833 is not exsit!!]"},
        {"parameter of 63 characters", [&] { return m.mGetSysParam(p63.c_str(), value) && std::string(value) == "v63"; },
         true, ""},
        {"parameter of 64 characters", [&] { return m.mGetSysParam(p64.c_str(), value); }, false,
         "[SYSPARAM NAME/VAULE LEN][MAX: 64][LEN: 64]"},
        {"empty value", [&] { return m.mGetSysParam("EMPTY", value) && value[0] == '\0'; }, true, ""},
        {"duplicate parameters: lower slot",
         [&] { return m.mGetSysParam("DUP", &sp) && std::string(sp.mValue) == "first"; }, true, ""},
        {"parameter by slot 512", [&] { return m.mGetSysParam((xui32)512, &sp); }, false, "INVAILD IDX: 512 (MAX: 512)"},
        {"missing parameter", [&] { return m.mGetSysParam("NOPE", value); }, false, "name NOPE SYSPARAM is not exsit!!!"},
        {"link set 512", [&] { LinkSet l; return m.mGetLinkSet((xLinkSetID)512, &l); }, false, "INVAILD IDX: 512 (MAX: 512)"},
        {"link set by name", [&] { LinkSet l; return m.mGetLinkSet("LS2", &l) && l.mID == 2; }, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture for each case keeps its lines apart, so a message logged by an earlier case
        // cannot satisfy this one.
        LogCapture log;
        EXPECT_EQ(c.call(), c.ok);
        if (c.log[0] != '\0') {
            EXPECT_TRUE(log.has(c.log)) << log.text();
        }
    }

    LinkSetIDList ls{};
    ASSERT_TRUE(m.mGetHostLinkSetIDList(1, &ls));
    // Host 1 has link sets 0 and 2 but 2 alone is listed, whereas virtual server 0 does appear in
    // the list below.
    ASSERT_EQ(ls.mCnt, 1u);
    EXPECT_EQ(ls.mList[0], 2u);
    VServIDList vs{};
    ASSERT_TRUE(m.mGetHostVservIDList(1, &vs));
    ASSERT_EQ(vs.mCnt, 2u);
    EXPECT_EQ(vs.mList[0], 0u);
    EXPECT_EQ(vs.mList[1], 3u);
    LogCapture log;
    // Too many virtual servers is no failure: the call returns true with the first two, 1 and 4,
    // and logs that 6 was left out.
    ASSERT_TRUE(m.mGetHostVservIDList(2, &vs));
    EXPECT_EQ(vs.mCnt, 2u);
    EXPECT_EQ(vs.mList[1], 4u);
    EXPECT_TRUE(log.has("[WARN][mGetHostVservIDList]host 2 carries 3 virtual servers, first 2 listed"));
    // A host without virtual servers is also a success. The count left in vs by the call before
    // must be reset to 0.
    ASSERT_TRUE(m.mGetHostVservIDList(9, &vs));
    EXPECT_EQ(vs.mCnt, 0u);
}

TEST(ScfgLookup, WritersByKeyAndIntoFreeSlots)
{
    Zure z(kKeyLookup);
    ASSERT_TRUE(z.ok);
    CfgSHMMng& m = z.mng;

    BIInfo b{};
    b.mID = 10;
    name(b.mArg, "-i 0");
    ASSERT_TRUE(m.mSetBII(b, uFalse));
    // Block information is found by mID and not by slot number: ID 10 lands in slot 0. A second
    // write with the same ID is refused with uFalse and replaces that slot with uTrue, so one row
    // is held.
    name(b.mArg, "-i 1");
    EXPECT_FALSE(m.mSetBII(b, uFalse));
    ASSERT_TRUE(m.mSetBII(b, uTrue));
    xui32 hold = 0;
    ASSERT_TRUE(m.mGetMaxHoldNum(CFGSHM_BII, &hold));
    EXPECT_EQ(hold, 1u);
    BIInfo got{};
    ASSERT_TRUE(m.mGetBIIIDX(0, &got));
    EXPECT_STREQ(got.mArg, "-i 1");
    ASSERT_TRUE(m.mGetBII(10, &got));
    EXPECT_FALSE(m.mGetBII(11, &got));

    LogCapture log;
    HostInfo   h = host(4, "h4");
    ASSERT_TRUE(m.mSetHostInfo(h, uFalse));
    // A host's ID is its slot, so the second write of ID 4 meets a used slot and the first name
    // stays.
    name(h.mName, "h4b");
    EXPECT_FALSE(m.mSetHostInfo(h, uFalse));
    EXPECT_EQ(err(), "Already Used idx(4)");
    EXPECT_TRUE(log.has("[WARN][mSetHostInfo][FAIL][ID 4(0x00000004) HOST INFO SET]"));
    HostInfo back{};
    ASSERT_TRUE(m.mGetHostInfo((xHostID)4, &back));
    EXPECT_STREQ(back.mName, "h4");

    // Shared memory keys go into the next free slot and names need not be unique: rows 0 and 1 are
    // both SAME. After 64 rows the lowest free slot equals the capacity, and the next write fails
    // as full.
    for (int i = 0; i < 64; i++) {
        ShmKeyInfo k{};
        k.mKey = 0x3000 + i;
        const std::string n = std::to_string(i); // named: "K" + a temporary draws a false -Wrestrict from g++ 12
        name(k.mName, i < 2 ? "SAME" : ("K" + n).c_str());
        ASSERT_TRUE(m.mSetShmKeyInfo(k, uFalse)) << i;
    }
    ShmKeyInfo k{};
    name(k.mName, "K64");
    EXPECT_FALSE(m.mSetShmKeyInfo(k, uFalse));
    EXPECT_EQ(err(), "Array is Full. mMinEmptyId(64)==mMaxEleNum(64)");
    ASSERT_TRUE(m.mGetShmKeyInfo("SAME", &k));
    // Both SAME rows match, and the lower slot with key 0x3000 is returned.
    EXPECT_EQ(k.mKey, 0x3000u);
    ASSERT_TRUE(m.mGetShmKeyInfo((xui32)63, &k));
    EXPECT_EQ(k.mKey, 0x3000u + 63);
    EXPECT_FALSE(m.mGetShmKeyInfo((xui32)64, &k));

    BFProc p{};
    p.mID = 12;
    p.mAct = BFP_HOST_RESTART;
    ASSERT_TRUE(m.mSetBFP(p, uFalse));
    BFProc q{};
    ASSERT_TRUE(m.mGetBFP(12, &q));
    EXPECT_EQ(q.mAct, BFP_HOST_RESTART);
    EXPECT_FALSE(m.mGetBFP(13, &q));
    EXPECT_TRUE(log.has("[FAIL][Block Fault Info.][13 is not exsit!!]"));

    VClusIP v{};
    // The ID is the slot here too, so 1024 is one past the end and 1023 the last that fits.
    v.mID = 1024;
    EXPECT_FALSE(m.mSetVClusIP(v, uFalse));
    v.mID = 1023;
    name(v.mName, "VIP");
    ASSERT_TRUE(m.mSetVClusIP(v, uFalse));
    ASSERT_TRUE(m.mGetVClusIP("VIP", &v));
    EXPECT_EQ(v.mID, 1023u);
    VClusInfo c{};
    c.mID = 255;
    name(c.mName, "VC");
    ASSERT_TRUE(m.mSetVClusInfo(c, uFalse));
    ASSERT_TRUE(m.mGetVClusInfo((xVClustID)255, &c));
    EXPECT_FALSE(m.mGetVClusInfo((xVClustID)254, &c));
    SemKeyInfo s{};
    name(s.mName, "SEM");
    s.mKey = 7;
    ASSERT_TRUE(m.mSetSemKeyInfo(s, uFalse));
    ASSERT_TRUE(m.mGetSemKeyInfo("SEM", &s));
    EXPECT_EQ(s.mKey, 7u);
}

// The own host is found by the machine's name exactly: under a host name
// of its own, a row of that name matches and one differing in case not.
TEST(ScfgLookup, OwnHostUnderAnotherHostName)
{
    Zure z(kKeyLookup);
    ASSERT_TRUE(z.ok);
    pid_t pid = fork();
    if (pid == 0) {
        const char n[] = "scfg-uts-host";
        // The new UTS namespace limits the host name change to the child. Where the system forbids
        // it, exit code 77 makes the parent skip the test. The length passed leaves out the
        // terminator.
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(n, sizeof(n) - 1) != 0)
            _exit(77);
        xHostID id = 0;
        // The child works on the mapping it inherited from the fork. Row 20 differs from the host
        // name in case alone, so finding an own host at this point is an error.
        if (!z.mng.mSetHostInfo(host(20, "SCFG-UTS-HOST"), uFalse) || z.mng.mGetMyHostID(&id))
            _exit(1);
        if (!z.mng.mSetHostInfo(host(21, n), uFalse) || !z.mng.mGetMyHostID(&id) || id != 21)
            _exit(2);
        _exit(0);
    }
    int rc = waitExit(pid);
    if (rc == 77)
        GTEST_SKIP() << "no new UTS namespace allowed";
    EXPECT_EQ(rc, 0);
}

TEST(ScfgLookup, Printers)
{
    Zure z(kKeyLookup);
    ASSERT_TRUE(z.ok);
    ASSERT_TRUE(z.mng.mSetHostInfo(host(1, "alpha"), uFalse));
    // The host table is the first one, 0x800 bytes into the segment.
    HostInfoList* hl = reinterpret_cast<HostInfoList*>(z.raw() + 0x800);
    char          out[1024];
    // The printer replaces a record of 2048 bytes or more by a line with its size. The row is 8
    // bytes larger than the 16756 of the record it holds.
    ASSERT_GT(hl->mGetEle(1)->mPrint(out, sizeof(out), 0), 0u);
    EXPECT_EQ(std::string(out), "<HostInfoListEle> Size[16764]\n     mIsUsed = uTrue\n"
                                "      Size(16756) is too big(>= 2048)\n     mUserIdx = 0x0(0)\n");
    ASSERT_GT(hl->mPrint(out, sizeof(out), 0), 0u);
    EXPECT_EQ(std::string(out).rfind("<HostInfoList> Size[168]\n", 0), 0u);
    std::vector<char> tiny(12);
    // Twelve bytes cannot hold even the first line, and the printer reports that by returning 0.
    EXPECT_EQ(hl->mPrint(tiny.data(), (xui32)tiny.size(), 0), 0u);
    z.unmapRaw();
}
