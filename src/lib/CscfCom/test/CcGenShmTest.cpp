// The CSCF segment base: table slots and layout, creator and non-creator
// across processes, local clusters and the small operations.
#include <poll.h>
#include <sys/wait.h>

#include <vector>

#include "CscfCom/CcGenShm.h"
#include "BASE/Util/ULogTally.h"
#include "CscfTestUtil.h"

using namespace cctest;

namespace {

// Sleeps of the handler and the mark wait, counted; a hook may act at a
// given count instead of time passing.
int  gSleeps = 0;
// Called with the count after the current sleep is added, so the first sleep passes 1. As a plain
// function pointer it cannot hold a capturing lambda; a hook that needs more reaches it through a
// global such as gChild.
void (*gOnSleep)(int) = nullptr;
void countSleep()
{
    gSleeps++;
    if (gOnSleep != nullptr)
        gOnSleep(gSleeps);
}

// Puts countSleep in place of the handler's static sleep function, so a retry loop runs at full
// speed and a test can assert how many waits it made. TearDown puts the static pointers back even
// when a failed ASSERT ends the test early, so no replacement reaches the next test.
class CcGenShm : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSaved = UShmHandler::sSleep;
        UShmHandler::sSleep = countSleep;
        gSleeps = 0;
        gOnSleep = nullptr;
    }
    void TearDown() override
    {
        UShmHandler::sSleep = mSaved;
        gOnSleep = nullptr;
        T_GenShm::sVClustByHostBlk = haGetVClustByHostBlk;
    }
    UShmHandler::SleepFn mSaved = nullptr;
};

void setUp(T_GenShm& s, Boolean master, key_t key)
{
    s.InitEnv(nullptr, nullptr, master);
    s.SetKey(key);
}

// --- creator in a child process, driven over two pipes ------------------------

struct Child {
    pid_t pid = -1;
    int   toChild = -1, fromChild = -1;

    // Returns 0 on a timeout of 30 seconds, an error or the end of the pipe, so 0 cannot serve as
    // a message. A child that dies closes its end, and since the parent keeps no write end of that
    // pipe the wait stops at once.
    char get()
    {
        char c = 0;
        pollfd p{fromChild, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1 || read(fromChild, &c, 1) != 1)
            return 0;
        return c;
    }
    void put(char c) { (void)!write(toChild, &c, 1); }
    // Blocks until the child has ended, so 'x' must be sent first: the pipe to the child is closed
    // only after waitpid and cannot end the child's loop by itself. A child killed by a signal
    // gives -1.
    int  wait()
    {
        int st = 0;
        waitpid(pid, &st, 0);
        close(toChild);
        close(fromChild);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// The creator: two tables, mark set; 'c' completes, 'x' ends (the segment
// goes with it).
Child forkCreator(key_t key, xsize_t s1, xsize_t s2)
{
    int down[2], up[2];
    Child c;
    if (pipe(down) != 0 || pipe(up) != 0)
        return c;
    c.pid = fork();
    if (c.pid == 0) {
        close(down[1]);
        close(up[0]);
        int rc = 0;
        {
            // The object lives in an inner block because _exit runs no destructors: its own must
            // run first for the segment to be removed.
            T_GenShm g;
            setUp(g, uTrue, key);
            g.AddTable(0x101, uTrue, 10, s1);
            g.AddTable(0x102, uTrue, s2, 66, genKeyMethodChoiceDefOver16Byte, 11, 5);
            if (g.AttachShm() != uTrue)
                rc = 1;
            // The mark is set before 'r' goes out, so a parent that has read 'r' finds a segment
            // that is still being initialised.
            g.mSetInitSts();
            char ch = 'r';
            (void)!write(up[1], &ch, 1);
            // A read that returns 0 means the parent's write end is gone, and it ends the loop as
            // 'x' does, so the child does not outlive a dead test. This needs the child's own copy
            // of that end closed, as done above.
            while (read(down[0], &ch, 1) == 1 && ch != 'x') {
                if (ch == 'c') {
                    g.mSetInitComplete();
                    (void)!write(up[1], &ch, 1);
                }
            }
        }
        // Leaves without running the exit handlers and flushing the stdio buffers inherited from
        // the test process, whose pending output could otherwise appear twice. rc carries a failed
        // AttachShm to Child::wait.
        _exit(rc);
    }
    close(down[0]);
    close(up[1]);
    c.toChild = down[1];
    c.fromChild = up[0];
    return c;
}

Child* gChild = nullptr;

} // namespace

// Slots fill in call order; AttachShm lays them back to back from offset 0.
TEST_F(CcGenShm, TablesLieBackToBack)
{
    Log      log;
    T_GenShm g;
    setUp(g, uTrue, 0x5C0C0201);
    EXPECT_EQ(g.mHandler.mMaxRetryCnt, CC_GEN_SHM_MAX_RETRY);
    EXPECT_EQ(g.mHandler.mIsValid, uFalse);
    g.AddTable(0x31E01, uTrue, 50, 7232);
    g.AddTable(0x31E06, uFalse, 4000, 68, genKeyMethodChoiceUnDetermined, 53, 5);
    ASSERT_EQ(g.countall, 2);
    const T_tblShm& id = g.tblShm[0];
    EXPECT_EQ(id.TuMax, 50u);
    EXPECT_EQ(id.NeedSync, uTrue);
    EXPECT_EQ(id.hashKeyLen, 0u);
    EXPECT_EQ(id.hashKeyMetChoice, genKeyMethodChoiceUnDetermined);
    EXPECT_EQ(id.hashNumBucket, 0u);
    EXPECT_EQ(id.hashMaxEperB, 0u);
    const T_tblShm& h = g.tblShm[1];
    // For a hashed table the entry count is derived, not passed: 53 buckets of 5 entries make 265.
    // The size is taken as given, 4000 bytes.
    EXPECT_EQ(h.TuMax, 265u);
    EXPECT_EQ(h.TbSize, 4000u);
    EXPECT_EQ(h.NeedSync, uFalse);
    EXPECT_EQ(h.hashKeyLen, 68u);
    EXPECT_EQ(h.hashNumBucket, 53u);
    EXPECT_EQ(h.hashMaxEperB, 5u);

    ASSERT_EQ(g.AttachShm(), uTrue);
    EXPECT_EQ(g.tblShm[0].OffSet, 0);
    EXPECT_EQ(g.tblShm[1].OffSet, 7232);
    EXPECT_EQ(g.sizeall, 7232u + 4000u);
    EXPECT_EQ(g.shmPtr, g.mHandler.mShmPtr);
    // The segment is 32 bytes longer than the tables together: 7232 + 4000 = 11232 in sizeall and
    // in the log line, 11264 for the segment itself.
    EXPECT_EQ(segSize(0x5C0C0201), 7232u + 4000u + 32u);
    // Every table's row is written at once, none held as a count.
    EXPECT_TRUE(log.has("<AttachShm> : tb(204289) size(7232) offset(0)"));
    EXPECT_TRUE(log.has("<AttachShm> : tb(204294) size(4000) offset(7232)")) << log.text();
    // Held counts are written out first; without the flush the check for a summary line would pass
    // even if rows had been held back.
    uLogTallyFlush();
    EXPECT_FALSE(log.has("more like this")) << log.text();
    EXPECT_TRUE(log.has("<AttachShm> : Shm.Open key(0x5c0c0201) size(11232)"));
    EXPECT_TRUE(log.has("GenShm::SetKey key(0x5c0c0201)"));

    // A creator does not look at the mark.
    g.mSetInitSts();
    EXPECT_EQ(g.mIsInitComplete(), uFalse);
    T_GenShm again;
    setUp(again, uTrue, 0x5C0C0201);
    again.AddTable(0x31E01, uTrue, 50, 7232);
    again.AddTable(0x31E06, uFalse, 4000, 68, genKeyMethodChoiceUnDetermined, 53, 5);
    EXPECT_EQ(again.AttachShm(), uTrue);
    EXPECT_EQ(gSleeps, 0);
    g.mSetInitComplete();
    EXPECT_EQ(g.mIsInitComplete(), uTrue);
}

// Fills the 50 slots, then tries one more table through each form of AddTable. Neither may touch
// the count, the total or the last slot: 50 tables of 8 bytes give 400, and the last starts at 49
// * 8 = 392.
TEST_F(CcGenShm, FiftyFirstTableChangesNothing)
{
    T_GenShm g;
    setUp(g, uTrue, 0x5C0C0202);
    for (xui32 i = 0; i < 50; i++)
        g.AddTable(i + 1, uTrue, 1, 8);
    g.AddTable(51, uTrue, 1, 800);
    g.AddTable(52, uTrue, 800, 66, genKeyMethodChoiceLightKey, 10, 5);
    EXPECT_EQ(g.countall, 50);
    ASSERT_EQ(g.AttachShm(), uTrue);
    EXPECT_EQ(g.sizeall, 400u);
    EXPECT_EQ(g.tblShm[49].TbId, 50u);
    EXPECT_EQ(g.tblShm[49].OffSet, 392);
    void* p = &g;
    EXPECT_EQ(g.mAppInitShm(51, &p), uFalse);
    EXPECT_EQ(p, &g);
}

TEST_F(CcGenShm, AppInitShmFindsTheTable)
{
    T_GenShm g;
    setUp(g, uTrue, 0x5C0C0203);
    g.AddTable(7, uTrue, 1, 64);
    g.AddTable(8, uTrue, 1, 128);
    void* p = &g;
    EXPECT_EQ(g.mAppInitShm(8, &p), uFalse); // not attached yet
    ASSERT_EQ(g.AttachShm(), uTrue);
    EXPECT_EQ(g.mAppInitShm(9, &p), uFalse);
    EXPECT_EQ(p, &g);
    ASSERT_EQ(g.mAppInitShm(8, &p), uTrue);
    // The table's address is the segment base plus its offset, which is the 64 bytes of table 7
    // laid before it. The lookup also leaves the address in the slot's objPtr.
    EXPECT_EQ(p, g.shmPtr + 64);
    EXPECT_EQ(g.tblShm[1].objPtr, p);
}

// The non-creator waits while the creator holds the mark, one line per
// step; a different table set is refused on the size; the creator's object
// removes the segment, a non-creator's only detaches.
TEST_F(CcGenShm, NonCreatorWaitsForTheCreator)
{
    Log         log;
    const key_t key = 0x5C0C0210;
    Child       c = forkCreator(key, 7232, 4000);
    ASSERT_GT(c.pid, 0);
    ASSERT_EQ(c.get(), 'r');
    gChild = &c;
    // Runs inside the wait loop of AttachShm. The hook reads the child's answer before it returns,
    // so the mark has changed when the loop looks again and the count stops at exactly 3; without
    // the answer the loop could take further sleeps.
    gOnSleep = [](int n) {
        if (n == 3) {
            gChild->put('c');
            EXPECT_EQ(gChild->get(), 'c');
        }
    };
    {
        T_GenShm n;
        setUp(n, uFalse, key);
        n.AddTable(0x101, uTrue, 10, 7232);
        n.AddTable(0x102, uTrue, 4000, 66, genKeyMethodChoiceDefOver16Byte, 11, 5);
        ASSERT_EQ(n.AttachShm(), uTrue);
        EXPECT_EQ(gSleeps, 3);
        EXPECT_EQ(n.mIsInitComplete(), uTrue);
        // One site for the waits: the first is written, the other two
        // counted.
        EXPECT_EQ(log.count("<T_GenShm::AttachShm> wait init Complete(0)"), 1u) << log.text();
        EXPECT_FALSE(log.has("wait init Complete(1)"));
        EXPECT_FALSE(log.has("wait init Complete(3)"));
        uLogTallyFlush();
        EXPECT_TRUE(log.has("and 2 more like this in")) << log.text();
        EXPECT_EQ(segSize(key), 7232u + 4000u + 32u);
        EXPECT_EQ(n.shmPtr + n.tblShm[1].OffSet, n.mHandler.mShmPtr + 7232);

        gOnSleep = nullptr;
        gSleeps = 0;
        T_GenShm more;
        setUp(more, uFalse, key);
        more.mHandler.mMaxRetryCnt = 3;
        more.AddTable(0x101, uTrue, 10, 7232);
        more.AddTable(0x102, uTrue, 4000, 66, genKeyMethodChoiceDefOver16Byte, 11, 5);
        // Eight bytes more make the request 7232 + 4000 + 8 = 11240, larger than the tables the
        // creator laid out, and the open fails.
        more.AddTable(0x103, uTrue, 10, 8);
        EXPECT_EQ(more.AttachShm(), uFalse);
        EXPECT_EQ(more.shmPtr, nullptr);
        EXPECT_TRUE(log.has("<AttachShm> : Shm.Open fail. key(0x5c0c0210) size(11240)"));
    }
    EXPECT_EQ(segSize(key), 7232u + 4000u + 32u); // the attachers only detached
    c.put('x');
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(segSize(key), 0u); // the creator removed it
    gChild = nullptr;
}

// With no segment the non-creator gives up after its retry limit, every
// wait through the replaceable sleep.
TEST_F(CcGenShm, NonCreatorWithoutSegmentGivesUp)
{
    T_GenShm n;
    setUp(n, uFalse, 0x5C0C0211);
    n.AddTable(1, uTrue, 1, 64);
    EXPECT_EQ(n.AttachShm(), uFalse);
    EXPECT_EQ(gSleeps, (int)CC_GEN_SHM_MAX_RETRY);
    EXPECT_EQ(n.shmPtr, nullptr);
    EXPECT_EQ(n.mIsInitComplete(), uFalse);
}

// --- local clusters ---------------------------------------------------------------

namespace {

constexpr key_t kStoreKey = 0x5C0C0301;
constexpr key_t kHaKey = 0x5C0C0302;

std::map<std::string, std::string> node(std::map<std::string, std::string> more)
{
    auto v = haBase();
    for (auto& kv : more)
        v[kv.first] = kv.second;
    return v;
}

} // namespace

// In the entries a C_ value opens with the cluster id and closes with the member count and the
// member server ids; an S_ value opens with the server id and its host and closes with the block.
// This host is 1 and LCDH is block 20, so "1 2 1 20" is a member elsewhere. gss is the number of
// collected clusters that have two members, wherever the second one runs.
TEST_F(CcGenShm, ChkClusterCollectsEachLocalClusterOnce)
{
    struct Case {
        const char*                        name;
        std::map<std::string, std::string> vars;
        std::vector<xui32>                 ids;
        xui32                              gss;
    } cases[] = {
        {"no cluster of the block here",
         {{"X_CLUST_L", "c1"}, {"C_c1", "1 ACT 1 1"}, {"X_SERVER_L", "s1"}, {"S_s1", "1 2 1 20"}},
         {},
         0},
        {"one member, here",
         {{"X_CLUST_L", "c1"}, {"C_c1", "4 ACT 1 1"}, {"X_SERVER_L", "s1"}, {"S_s1", "1 1 1 20"}},
         {4},
         0},
        {"active/standby, one member here",
         {{"X_CLUST_L", "c1 c2"},
          {"C_c1", "1 ACT 2 1 2"},
          {"C_c2", "2 ACT 1 3"},
          {"X_SERVER_L", "s1 s2 s3"},
          {"S_s1", "1 2 1 20"},
          {"S_s2", "2 1 1 20"},
          {"S_s3", "3 1 1 3"}},
         {1},
         1},
        {"both members here, both carry the block",
         {{"X_CLUST_L", "c1"}, {"C_c1", "1 ACT 2 1 2"}, {"X_SERVER_L", "s1 s2"}, {"S_s1", "1 1 1 20"},
          {"S_s2", "2 1 1 20"}},
         {1},
         1},
        {"both members here, one carries the block",
         {{"X_CLUST_L", "c1 c2"},
          {"C_c1", "1 ACT 2 1 2"},
          {"C_c2", "2 ACT 2 3 4"},
          {"X_SERVER_L", "s1 s2 s3 s4"},
          {"S_s1", "1 1 1 3"},
          {"S_s2", "2 1 1 20"},
          {"S_s3", "3 1 1 20"},
          {"S_s4", "4 2 1 20"}},
         {1, 2},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store  st(kStoreKey, kHaKey);
        ASSERT_TRUE(st.ok());
        HaView ha(kHaKey, node(c.vars));
        ASSERT_TRUE(ha.ok());
        T_GenShm g;
        setUp(g, uFalse, 0x5C0C0303);
        g.mClustCnt = 9; // whatever was there goes
        ASSERT_EQ(g.chkCluster("LCDH"), uTrue);
        // Building the vector from mClustCnt entries checks count, ids and order in one step; in
        // the first case the preset 9 has to become 0.
        EXPECT_EQ(std::vector<xui32>(g.mClustIds, g.mClustIds + g.mClustCnt), c.ids);
        EXPECT_EQ(g.mGssVcCnt, c.gss);
    }
}

TEST_F(CcGenShm, ChkClusterWithoutHaKeepsWhatItHad)
{
    Log    log;
    Store  st(kStoreKey, kHaKey);
    ASSERT_TRUE(st.ok());
    HaView ha(kHaKey, node({{"X_CLUST_L", "c1"}, {"C_c1", "5 ACT 2 1 2"}, {"X_SERVER_L", "s1 s2"},
                            {"S_s1", "1 1 1 20"}, {"S_s2", "2 2 1 20"}}));
    ASSERT_TRUE(ha.ok());
    T_GenShm g;
    setUp(g, uFalse, 0x5C0C0304);
    ASSERT_EQ(g.chkCluster("LCDH"), uTrue);
    ASSERT_EQ(g.mClustCnt, 1u);
    // Closing HA makes the second lookup fail. The earlier answer, cluster 5 counted as one
    // two-member cluster, has to survive, so the old list may be dropped only after a lookup has
    // succeeded.
    haClose();
    EXPECT_EQ(g.chkCluster("LCDH"), uFalse);
    EXPECT_TRUE(log.has("<chkCluster> : Shm.haGetVClustByBlkName fail blk(LCDH)"));
    EXPECT_EQ(g.mClustCnt, 1u);
    EXPECT_EQ(g.mClustIds[0], 5u);
    EXPECT_EQ(g.mGssVcCnt, 1u);
}

namespace {

// The seam hands out a pointer to this array, so it must outlive the call; being static, its
// fields other than mID stay zero.
HaVClust gSeamList[CC_GEN_SHM_MAX_CLUST];

// Every entry of the list names one of the view's clusters, each listed
// many times over.
HaRtn seamList(xHostID, const xc8*, HaVClust** vcList, xui32* vcNum)
{
    for (xui32 i = 0; i < CC_GEN_SHM_MAX_CLUST; i++)
        gSeamList[i].mID = (xVClustID)(1 + i % 3);
    *vcList = gSeamList;
    *vcNum = CC_GEN_SHM_MAX_CLUST;
    return haRtn_SUCCESS;
}

} // namespace

// A list as long as the id room, every cluster with both members here:
// each id is taken once and nothing is written past the room.
TEST_F(CcGenShm, ChkClusterFullListStaysInItsRoom)
{
    Store  st(kStoreKey, kHaKey);
    ASSERT_TRUE(st.ok());
    HaView ha(kHaKey, node({{"X_CLUST_L", "c1 c2 c3"},
                            {"C_c1", "1 ACT 2 1 2"},
                            {"C_c2", "2 ACT 2 3 4"},
                            {"C_c3", "3 ACT 2 5 6"},
                            {"X_SERVER_L", "s1 s2 s3 s4 s5 s6"},
                            {"S_s1", "1 1 1 20"},
                            {"S_s2", "2 1 1 20"},
                            {"S_s3", "3 1 1 20"},
                            {"S_s4", "4 1 1 20"},
                            {"S_s5", "5 1 1 20"},
                            {"S_s6", "6 1 1 20"}}));
    ASSERT_TRUE(ha.ok());
    T_GenShm::sVClustByHostBlk = seamList;
    T_GenShm g;
    setUp(g, uFalse, 0x5C0C0305);
    ASSERT_EQ(g.chkCluster("LCDH"), uTrue);
    EXPECT_EQ(std::vector<xui32>(g.mClustIds, g.mClustIds + g.mClustCnt), (std::vector<xui32>{1, 2, 3}));
    EXPECT_EQ(g.mGssVcCnt, 3u);
}

TEST_F(CcGenShm, IsHaActiveVC)
{
    Store  st(kStoreKey, kHaKey);
    ASSERT_TRUE(st.ok());
    HaView ha(kHaKey, node({{"X_CLUST_L", "c1 c2 c3"},
                            {"C_c1", "1 ACT 2 1 2"},
                            {"C_c2", "2 ACT 2 3 4"},
                            {"C_c3", "3 ACT 1 5"},
                            {"X_SERVER_L", "s1 s2 s3 s4 s5"},
                            {"S_s1", "1 1 1 20"},
                            {"S_s2", "2 2 1 20"},
                            {"S_s3", "3 2 1 20"},
                            {"S_s4", "4 1 1 20"},
                            {"S_s5", "5 1 1 20"}}));
    ASSERT_TRUE(ha.ok());
    ASSERT_TRUE(ha.writer()->mSetHaStatus(1, haStatus_ACTIVE));
    ASSERT_TRUE(ha.writer()->mSetHaStatus(2, haStatus_STANDBY));
    // ACT_ALONE counts as active just as ACTIVE does: server 3 is on host 2, so cluster 2 is
    // active for host 2 and not for host 1. Server 4, its member on host 1, gets no status here.
    ASSERT_TRUE(ha.writer()->mSetHaStatus(3, haStatus_ACT_ALONE));
    ASSERT_TRUE(ha.writer()->mSetHaStatus(5, haStatus_STANDBY));
    EXPECT_EQ(ccIsHaActiveVC(1, 1), uTrue);  // active member here
    EXPECT_EQ(ccIsHaActiveVC(2, 1), uFalse); // active member on the peer
    EXPECT_EQ(ccIsHaActiveVC(2, 2), uTrue);
    EXPECT_EQ(ccIsHaActiveVC(3, 1), uFalse); // no active member
    EXPECT_EQ(ccIsHaActiveVC(9, 1), uFalse); // no such cluster
}
