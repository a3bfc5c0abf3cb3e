// The dialog segment: sizes, creator and attachers across processes, the
// completion wait, replication registration and change records.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "GenShmTblTestUtil.h"
#include "ULogTallyClock.h"
#include "UTestSupport.h"

namespace {

// Exercises the segment that holds the dialog rows and their hash on real System V shared memory,
// under one fixed key. Creators and attachers meet both within one process and across fork; a
// forked child reports by exit code, since a failed assertion there would not reach the parent.
// The sleep and replication hooks are static and shared by all segment objects of a process, so
// the fixture saves and restores them and removes the segment around each test. Repl stands in for
// the replication client and records what it is told.
constexpr key_t kKey = 0x5D160001;

// One reported change; idx is the slot, counted from 0, so it is one less than the uid.
struct Change {
    xui32    tbl, clust;
    GenShmOp op;
    xui32    idx;
    bool     locked; // the part lock was held when it was reported
};

// The replication seams, recording.
struct Repl {
    static inline std::vector<Change> sSeen;
    static inline int                 sAddCalls = 0;
    static inline key_t               sAddKey = 0;
    static inline xsize_t             sAddSize = 0;
    // Starts at -1 because 0 is a valid offset and the one expected.
    static inline xptrdiff_t          sAddOff = -1;
    static inline bool                sAddBeforeLayout = false;
    // Both hooks read the segment through this pointer, so it must name the object under test
    // before that object's mInit runs.
    static inline SipDlgShm*          sShm = nullptr;

    static Boolean addTbl(GssEntity*, key_t key, xsize_t size, xptrdiff_t off)
    {
        sAddCalls++;
        sAddKey = key;
        sAddSize = size;
        sAddOff = off;
        // Looks at the table head at the registered offset, in the segment that is already
        // attached. A head not yet complete shows that the registration came before the layout.
        const GenTableInfo* h = reinterpret_cast<const GenTableInfo*>(sShm->mShmHandler->mShmPtr + off);
        sAddBeforeLayout = !genShmTblIsComplete(h);
        return uTrue;
    }
    static Boolean sync(void*, void* info)
    {
        const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
        bool                 locked = true;
        if (SipDlgShmUId_2_* p = sShm->mShmUId->sPart(c->mClustId, "test")) {
            // Getting the lock proves that nobody held it during the report; it is given back at
            // once. If the part is not found, locked stays true and the caller's check fails.
            if (p->mHead->mMutex.mTryLock()) {
                p->mHead->mMutex.mUnlock();
                locked = false;
            }
        }
        sSeen.push_back({c->mTblId, c->mClustId, c->mOp, c->mIndex, locked});
        return uTrue;
    }
    // Key, size and layout flag keep their last values, so they mean something only once sAddCalls
    // has risen again.
    static void reset(SipDlgShm* shm)
    {
        sSeen.clear();
        sAddCalls = 0;
        sAddOff = -1;
        sShm = shm;
        SipDlgShm::sAddTbl = addTbl;
        SipDlgShm::sSync = sync;
    }
};

int  gSleeps = 0;
void countSleep() { gSleeps++; }
void shortSleep() { usleep(10000); }

// Not a real object: being non-null is what matters, and the pointer must not be followed.
GssEntity* fakeGss() { return reinterpret_cast<GssEntity*>(0x1000); }

// The hash table takes the id after the row table's: 0x11FF0004 gives 0x11FF0005.
SipDlgShmParam param(xui32 n, std::vector<xui32> clusts, xi32 uidTbl = 0x11FF0004, GssEntity* gss = nullptr)
{
    SipDlgShmParam p{};
    p.mShmKey = kKey;
    p.mMaxEleNum = n;
    p.mUIdTableId = uidTbl;
    p.mHashTableId = uidTbl + 1;
    p.mClustNum = (xui32)clusts.size();
    for (size_t i = 0; i < clusts.size(); i++)
        p.mClustIDs[i] = clusts[i];
    p.mGssEntity = gss;
    return p;
}

xsize_t segSize(key_t key)
{
    // Size 0 without IPC_CREAT only looks the key up, so asking for the size cannot create a
    // segment. A missing segment gives 0.
    int      id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return 0;
    return ds.shm_segsz;
}

void removeSeg(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

using shmtest::Pipe;
using shmtest::waitExit;

// Takes a slot in cluster vc and names the dialog after its tag.
xi32 addDialog(SipDlgShm& shm, xui32 vc, const char* callId)
{
    xi32       uid = 0;
    SipDlgCTX* ctx = nullptr;
    // A full part gives no slot. 0 can serve as the failure value because uids start at 1.
    if (!shm.mShmUId->mPreSet(vc, &uid, &ctx))
        return 0;
    ctx->mClean();
    ctx->mDlgId = sipDlgUtilMakeDlgId((xui8)vc, uid, 0);
    snprintf(ctx->mCallID, sizeof(ctx->mCallID), "%s", callId);
    return uid;
}

bool hasDialog(SipDlgShm& shm, xui32 vc, xi32 uid, const char* callId)
{
    SipDlgCTX* ctx = nullptr;
    return shm.mShmUId->mFind(vc, uid, &ctx) && strcmp(ctx->mCallID, callId) == 0;
}

class SipDlgShmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An aborted run may have left its segment behind, and a creator would attach to that one
        // and keep its rows.
        removeSeg(kKey);
        mOldSleep = UShmHandler::sSleep;
        UShmHandler::sSleep = shortSleep;
        mOldAdd = SipDlgShm::sAddTbl;
        mOldSync = SipDlgShm::sSync;
    }
    void TearDown() override
    {
        UShmHandler::sSleep = mOldSleep;
        SipDlgShm::sAddTbl = mOldAdd;
        SipDlgShm::sSync = mOldSync;
        removeSeg(kKey);
    }
    UShmHandler::SleepFn mOldSleep;
    SipDlgShm::AddTblFn  mOldAdd;
    GenShmChgdNotifyFn   mOldSync;
};

TEST_F(SipDlgShmTest, SegmentSizeFollowsSlotsAndClusters)
{
    struct Case {
        xui32              n;
        std::vector<xui32> clusts;
        xsize_t            seg;
    } cases[] = {
        {100, {3, 4}, 1638736},
        {0, {3}, 13680},
    };
    for (const Case& c : cases) {
        SipDlgShm      shm;
        SipDlgShmParam p = param(c.n, c.clusts);
        ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK) << c.n;
        EXPECT_EQ(segSize(kKey), c.seg) << c.n;
        std::string ipcs;
        // Compares the size with what the system's own tool lists, besides the value from shmctl.
        utRunCmd("ipcs -m", &ipcs);
        const std::string size = std::to_string(c.seg); // named: " " + a temporary draws a false -Wrestrict from g++ 12
        EXPECT_NE(ipcs.find(" " + size + " "), std::string::npos) << ipcs;
        EXPECT_EQ(shm.mShmHashOffset, shm.mShmUIdSize);
        // The row table comes first, the hash follows directly, and the handler's head makes up
        // the rest of the segment.
        EXPECT_EQ(shm.mShmUIdSize + shm.mShmHashSize + sizeof(UShmHead), c.seg);
        // Every slot of every part can be taken, and no more.
        for (xui32 vc : c.clusts) {
            for (xui32 i = 0; i < c.n; i++)
                ASSERT_NE(addDialog(shm, vc, "x"), 0) << vc << " " << i;
            EXPECT_EQ(addDialog(shm, vc, "x"), 0);
            SipDlgShmHashObj obj{7};
            SipDlgKey        key{};
            EXPECT_NE(shm.mShmHash->mInsert(vc, &key, sizeof(key), &obj), nullptr) << errorData.string;
        }
    }
}

TEST_F(SipDlgShmTest, AttacherStartedFirstWaitsAndARestartedCreatorKeepsTheRows)
{
    // tried tells the parent that the child has looked in vain; rows tells the child that the
    // dialogs are in place. Without the first, the creator might win the race and the wait would
    // go untested.
    Pipe  tried, rows, done;
    pid_t child = fork();
    if (child == 0) {
        // Tells the parent after its first unsuccessful look.
        static Pipe* sTried = &tried;
        UShmHandler::sSleep = [] {
            static bool told = false;
            if (!told) {
                sTried->put();
                told = true;
            }
            usleep(10000);
        };
        SipDlgShm      shm;
        SipDlgShmParam p = param(4, {1, 2});
        // With 10 ms a try, 6000 tries allow about a minute.
        shm.mShmHandler->mMaxRetryCnt = 6000; // a busy machine may take long
        int rc = shm.mInit(&p, uFalse) == sipRtn_OK ? 0 : 1;
        if (rc == 0 && rows.get())
            rc = hasDialog(shm, 1, 1, "one") && hasDialog(shm, 2, 1, "two") ? 0 : 2;
        // _exit ends the child without running the parent's exit handlers or the remaining tests
        // in it.
        _exit(rc);
    }
    ASSERT_TRUE(tried.get());
    // The creator, in a process of its own that ends without closing.
    pid_t creator = fork();
    if (creator == 0) {
        // Allocated and not deleted, so no destructor closes the segment before the process ends.
        SipDlgShm*     shm = new SipDlgShm();
        SipDlgShmParam p = param(4, {1, 2});
        if (shm->mInit(&p, uTrue) != sipRtn_OK || !shm->mShmHandler->mIsCreated)
            _exit(1);
        // Uids are counted per cluster, so the first dialog in either one gets 1.
        if (addDialog(*shm, 1, "one") != 1 || addDialog(*shm, 2, "two") != 1)
            _exit(2);
        _exit(0);
    }
    ASSERT_EQ(waitExit(creator), 0);
    rows.put();
    EXPECT_EQ(waitExit(child), 0);

    // A creator started again finds the segment: it awaits and keeps the rows.
    SipDlgShm      shm;
    SipDlgShmParam p = param(4, {1, 2});
    ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK);
    // Asked to create, but it found the segment and attached, so the existing rows must not be
    // laid out again.
    EXPECT_FALSE(shm.mShmHandler->mIsCreated);
    EXPECT_TRUE(hasDialog(shm, 1, 1, "one"));
    EXPECT_TRUE(hasDialog(shm, 2, 1, "two"));
    EXPECT_EQ(shm.mShmUId->mGetHoldEleNum(1), 1u);
    // Uid 1 is still taken by the row of the earlier process, so the new dialog gets 2.
    EXPECT_EQ(addDialog(shm, 1, "three"), 2);
}

TEST_F(SipDlgShmTest, MismatchingTableIdGivesUpAfterTheRetries)
{
    SipDlgShm      creator;
    SipDlgShmParam p = param(2, {1});
    ASSERT_EQ(creator.mInit(&p, uTrue), sipRtn_OK);

    ULogCapture    log("sipdlgshm", LOG_MIN, MOD_APP);
    ULogTallyClock clock;
    SipDlgShm      other;
    // The same key with a table id 8 higher: the segment is found and complete, but it is not the
    // table asked for.
    SipDlgShmParam q = param(2, {1}, p.mUIdTableId + 8);
    // Counts without sleeping. Three retries make four looks: three sleeps between them, one
    // logged line and three more held back in the tally.
    UShmHandler::sSleep = countSleep;
    gSleeps = 0;
    other.mShmHandler->mMaxRetryCnt = 3;
    EXPECT_EQ(other.mInit(&q, uFalse), sipRtn_InternalErr);
    EXPECT_EQ(gSleeps, 3);
    // The first try's line; the other three are counted.
    EXPECT_EQ(log.count("Wait for Initialize. count("), 1);
    EXPECT_TRUE(log.has("Inputed tblId(" + std::to_string(q.mUIdTableId) + ") is invalid.(MyID:" +
                        std::to_string(p.mUIdTableId) + ")"))
        << log.text();
    EXPECT_TRUE(log.has("mShmUId Initialize fail. (polling timeout)"));
    EXPECT_FALSE(other.mIsValid);
    // The repeats are held back until the tally is written out, so the summary line can be looked
    // for only after this.
    uLogTallyFlush();
    EXPECT_TRUE(log.has("and 3 more like this in 1 s")) << log.text();
}

TEST_F(SipDlgShmTest, ReplicationRegistersOnceBeforeTheLayoutAndReportsAfterTheLock)
{
    SipDlgShm shm;
    Repl::reset(&shm);
    SipDlgShmParam p = param(3, {5, 6}, 0x11FF0004, fakeGss());
    ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK);
    EXPECT_EQ(Repl::sAddCalls, 1);
    EXPECT_EQ(Repl::sAddKey, kKey);
    // A single registration at offset 0 covers both tables; the handler's head is not part of the
    // size.
    EXPECT_EQ(Repl::sAddSize, shm.mShmUIdSize + shm.mShmHashSize);
    EXPECT_EQ(Repl::sAddOff, 0);
    EXPECT_TRUE(Repl::sAddBeforeLayout);

    xi32 a = addDialog(shm, 6, "a");
    xi32 b = addDialog(shm, 6, "b");
    ASSERT_EQ(b, 2);
    EXPECT_TRUE(shm.mShmUId->mSync(6, b));
    EXPECT_TRUE(shm.mShmUId->mReset(6, a));
    SipDlgKey        key{};
    SipDlgShmHashObj obj{1};
    // The hash insert and delete below must add no report: the four expected changes are those of
    // the rows.
    ASSERT_NE(shm.mShmHash->mInsert(6, &key, sizeof(key), &obj), nullptr);
    EXPECT_TRUE(shm.mShmHash->mDelete(6, &key, sizeof(key)));

    struct Want {
        GenShmOp op;
        xui32    idx;
    } want[] = {{genShmOp_Set, 0}, {genShmOp_Set, 1}, {genShmOp_Update, 1}, {genShmOp_Reset, 0}};
    ASSERT_EQ(Repl::sSeen.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(Repl::sSeen[i].tbl, (xui32)p.mUIdTableId) << i;
        EXPECT_EQ(Repl::sSeen[i].clust, 6u) << i;
        EXPECT_EQ(Repl::sSeen[i].op, want[i].op) << i;
        EXPECT_EQ(Repl::sSeen[i].idx, want[i].idx) << i;
        EXPECT_FALSE(Repl::sSeen[i].locked) << i;
    }

    // An attacher gives its part objects the same change function.
    SipDlgShm other;
    Repl::reset(&other);
    ASSERT_EQ(other.mInit(&p, uFalse), sipRtn_OK);
    // reset put the count back to 0, so this one call is the attacher's own registration.
    EXPECT_EQ(Repl::sAddCalls, 1);
    EXPECT_EQ(addDialog(other, 5, "c"), 1);
    ASSERT_EQ(Repl::sSeen.size(), 1u);
    EXPECT_EQ(Repl::sSeen[0].clust, 5u);
    EXPECT_EQ(Repl::sSeen[0].op, genShmOp_Set);
}

TEST_F(SipDlgShmTest, WithoutTableIdOrClientNothingIsRegisteredAndTablesWork)
{
    struct Case {
        xi32       tbl;
        // Either gap is enough to switch replication off: a client without a table id, or a table
        // id without a client.
        GssEntity* gss;
    } cases[] = {{-1, fakeGss()}, {0x11FF0004, nullptr}};
    for (const Case& c : cases) {
        SipDlgShm shm;
        Repl::reset(&shm);
        SipDlgShmParam p = param(2, {1}, c.tbl, c.gss);
        ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK);
        xi32 uid = addDialog(shm, 1, "call");
        ASSERT_EQ(uid, 1);
        // Reporting a change still succeeds when there is nobody to report to, so callers need not
        // know whether the table is replicated.
        EXPECT_TRUE(shm.mShmUId->mSync(1, uid));
        EXPECT_TRUE(hasDialog(shm, 1, uid, "call"));
        EXPECT_EQ(Repl::sAddCalls, 0);
        EXPECT_TRUE(Repl::sSeen.empty());
        // An attacher of a table without id waits only for completion.
        SipDlgShm other;
        ASSERT_EQ(other.mInit(&p, uFalse), sipRtn_OK);
        EXPECT_TRUE(hasDialog(other, 1, uid, "call"));
        EXPECT_EQ(Repl::sAddCalls, 0);

        static char       buf[8192];
        SipDlgShmUId_2_Ele* ele = nullptr;
        ASSERT_TRUE(shm.mShmUId->sPart(1, "test")->mFindEle(0, &ele));
        ASSERT_GT(ele->mPrint(buf, sizeof(buf), 0), 0u);
        std::string s(buf);
        EXPECT_EQ(s.rfind("<name2(SipDlgShmUId,_2_)Ele> Size[6328]\n", 0), 0u) << s;
        // The dialog takes 6312 of the row's 6328 bytes, beyond the printer's limit of 2048, so
        // its size is printed in place of a dump.
        EXPECT_NE(s.find("     Size(6312) is too big(>= 2048)\n"), std::string::npos) << s;
    }
}

TEST_F(SipDlgShmTest, HashEntryPrinterNamesTheDialogId)
{
    SipDlgShm      shm;
    SipDlgShmParam p = param(2, {1});
    ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK);
    SipDlgKey key{};
    strcpy(key.mCallID, "abc");
    SipDlgShmHashObj obj{0x0102030405060708ull};
    xui32            idx = 0;
    // The last argument brings back the index of the new entry, which is needed to fetch that
    // entry for printing.
    ASSERT_NE(shm.mShmHash->mInsert(1, &key, sizeof(key), &obj, nullptr, &idx), nullptr);
    static char buf[8192];
    ASSERT_GT(shm.mShmHash->sPart(1, "test")->mGetEntry(idx)->mPrint(buf, sizeof(buf), 0), 0u);
    std::string s(buf);
    EXPECT_EQ(s.rfind("<name2(SipDlgShmHash,_2_)Entry> Size[40]\n", 0), 0u) << s;
    EXPECT_NE(s.find("(SipDlgId)mObj Hex Dump Size =    8\n"), std::string::npos) << s;
    // The key offset of 40 equals the size of the entry printed above.
    EXPECT_NE(s.find("mKeyOffset = 0x28(40)\n"), std::string::npos) << s;
}

TEST_F(SipDlgShmTest, KeyEnteredInOneProcessIsFoundInAnother)
{
    SipDlgShm      shm;
    SipDlgShmParam p = param(4, {1, 2});
    ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK);
    // Zeroed first, because the whole struct is passed as the key: stray bytes behind the short
    // texts would make equal dialogs differ.
    SipDlgKey key{};
    strcpy(key.mCallID, "cross@10.0.0.1");
    strcpy(key.mLocalTag, "l1");
    strcpy(key.mRemoteTag, "r1");
    pid_t child = fork();
    if (child == 0) {
        // The child inherits the parent's mapping by fork but attaches through an object of its
        // own, as an unrelated process would.
        SipDlgShm other;
        if (other.mInit(&p, uFalse) != sipRtn_OK)
            _exit(1);
        xi32 uid = addDialog(other, 2, "before");
        SipDlgCTX* ctx = nullptr;
        if (uid == 0 || !other.mShmUId->mFind(2, uid, &ctx))
            _exit(2);
        // The hash keeps the dialog id and not an address, since the segment may be mapped
        // elsewhere in another process.
        SipDlgShmHashObj obj{ctx->mDlgId};
        if (other.mShmHash->mInsert(2, &key, sizeof(key), &obj) == nullptr)
            _exit(3);
        snprintf(ctx->mCallID, sizeof(ctx->mCallID), "%s", key.mCallID);
        ctx->mDlgState = sipDlgState_Completed;
        _exit(other.mShmUId->mSync(2, uid) ? 0 : 4);
    }
    // A failing step has its own exit code from 1 to 4, which shows here how far the child came.
    ASSERT_EQ(waitExit(child), 0);
    SipDlgShmHashObj* obj = nullptr;
    ASSERT_TRUE(shm.mShmHash->mLookup(2, &key, sizeof(key), &obj)) << errorData.string;
    SipDlgCTX* ctx = nullptr;
    // The way from key to row: the hash gives the dialog id, the id gives the uid, and the uid
    // finds the row in the same cluster.
    ASSERT_TRUE(shm.mShmUId->mFind(2, sipDlgUtilGetUID(obj->mDlgId), &ctx));
    EXPECT_EQ(ctx->mDlgId, obj->mDlgId);
    EXPECT_STREQ(ctx->mCallID, "cross@10.0.0.1");
    EXPECT_EQ(ctx->mDlgState, sipDlgState_Completed);
    // Clusters have separate hash parts, so a key entered in cluster 2 is unknown in cluster 1.
    EXPECT_FALSE(shm.mShmHash->mLookup(1, &key, sizeof(key), &obj, nullptr, nullptr, uFalse));
}

} // namespace
