/*
 * Tests GenShmUIdTbl, which keeps fixed-size rows under numeric ids in clusters, and its
 * per-cluster part GenShmUId_2_. Tests that need one process lay the table out in heap memory,
 * mostly through OneCluster, whose Recorder logs the change reports. Tests about a second process
 * put it in a System V segment and fork, and the child answers through its exit code. Refusals are
 * checked by return value and by the text in errorData, so err() has to be read straight after the
 * call that failed. Ids start at the minimum given to mInit, usually 1, while change reports and
 * mLastEle count rows from 0, so id 3 is index 2.
 */
#include <signal.h>
#include <sys/sem.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <type_traits>

#include "BASE/Gen/GenShmUId.h"
#include "BASE/Util/USysV.h"
#include "GenShmTblTestUtil.h"

using namespace shmtest;

namespace {

// Each test that makes a System V object has its own key. Seg creates with IPC_EXCL, so a segment
// already present under the key makes shmget fail and the test stops at its check of seg.addr.
constexpr key_t kKeyTwoProc = 0x50500101;
constexpr key_t kKeyDeadHolder = 0x50500102;
constexpr key_t kKeyAttacherGone = 0x50500103;
constexpr key_t kKeySemPart = 0x50500104;

// A 116-byte record gives a 124-byte row.
struct Rec116 {
    // 29 words of 4 bytes make the 116 bytes. The 124-byte row is then not a multiple of 8, so the
    // tests also cover the rounding of the row distance to 128.
    xui32 v[29];
};
// An 8-aligned record puts mBase after 4 bytes of padding.
struct Rec8 {
    xui64 a;
    xui32 b;
};

using Tbl = GenShmUIdTbl<Rec116>;
using Part = GenShmUId_2_<Rec116>;
using Ele = GenShmUId_2_Ele<Rec116>;

// 4 bytes ahead of mBase, 116 of record and 4 of mUserIdx make 124. Processes share these rows as
// raw memory, so a moved field would break the layout between programs built differently.
static_assert(sizeof(Ele) == 124);
static_assert(offsetof(Ele, mBase) == 4 && offsetof(Ele, mUserIdx) == 120);
// Rec8 takes 16 bytes with its tail padding. mBase moves from 4 to 8 for alignment, mUserIdx
// follows at 8 + 16 = 24, and the row is padded from 28 to 32.
static_assert(offsetof(GenShmUId_2_Ele<Rec8>, mBase) == 8 && offsetof(GenShmUId_2_Ele<Rec8>, mUserIdx) == 24);
static_assert(sizeof(GenShmUId_2_Ele<Rec8>) == 32);

// Fills every word with the tag, so that a test can look at the first word or the last and still
// tell whose record it has.
Rec116 rec(xui32 tag)
{
    Rec116 r{};
    for (auto& v : r.v)
        v = tag;
    return r;
}

// A table laid out in process memory, reporting to a recorder.
struct OneCluster {
    // The initialisers depend on the member order: size is needed for buf, and buf for tbl.
    // Destruction runs the other way, so tbl goes while the memory it points into still exists.
    explicit OneCluster(xui32 rows, xui32 clust = 7, xui32 tblId = 42)
        : size(Tbl::mGetRequiredSize(1, rows)), buf(size), tbl(buf.p(), 0, size)
    {
        // Gives the recorder the mutex of the reporting cluster, so that sChg can try it and count
        // reports that come with the lock held. A cluster without a part yields nullptr, which
        // sChg also counts as a locked call. The lambda holds this and the table reports to &rc,
        // so the object must not be copied or moved.
        rc.partMutex = [this](xui32 c) {
            Part* p = tbl.sPart(c, "test");
            return p ? &p->mHead->mMutex : nullptr;
        };
        // The arguments after size are the minimum id, 1, and the rows per part. The result is
        // kept in ok because a constructor cannot use ASSERT; each test has to check it before
        // going on.
        ok = tbl.mInit(size, 1, rows, nullptr, nullptr, Recorder::sChg, (xi32)tblId, 1, &clust, &rc, uFalse);
    }
    xsize_t  size;
    Buf      buf;
    Tbl      tbl;
    Recorder rc;
    Boolean  ok;
};

} // namespace

TEST(GenShmUId, LayoutSizesAndOffsets)
{
    // The table head takes 264 bytes and the one part 6968, together 7232. A part is 168 bytes of
    // head plus, for each row, an 8-byte offset and 128 bytes of row: 168 + 50 * 136 = 6968.
    EXPECT_EQ(Tbl::mGetRequiredSize(1, 50), 7232u);
    EXPECT_EQ(Part::mGetRequiredSize(50), 6968u);
    EXPECT_EQ(Part::mGetRequiredSize(0), 168u);
    EXPECT_EQ(Tbl::mGetRequiredSize(0, 50), 264u);

    OneCluster t(50);
    ASSERT_TRUE(t.ok) << err();
    GenTableInfo* head = t.tbl.mHead;
    EXPECT_EQ(head->mVClusterCnt, 1u);
    EXPECT_EQ(head->mVClusterInfo[0].mOffset, 264);
    EXPECT_EQ(head->mVClusterInfo[0].mSize, 6968u);
    EXPECT_EQ(head->mShmType, genShmType_UId);
    EXPECT_EQ(head->mIsComplete, uTrue);
    GenShmUId2Head* ph = t.tbl.mShmVC[0]->mHead;
    EXPECT_EQ(ph->mArrayOffset, 168);
    EXPECT_EQ(ph->mEntrySize, 124u);
    EXPECT_EQ(ph->mObjSize, 116u);
    // A new part starts with mLastEle on its last row. The search for a free row begins behind
    // mLastEle and wraps, so the first row handed out is index 0.
    EXPECT_EQ(ph->mLastEle, 49u);
    EXPECT_EQ(ph->mMutex.mIsValid, uTrue);
    // The offset array follows the 168-byte head. Its 50 entries end at 168 + 400 = 568, where row
    // 0 begins, and each further row lies 128 bytes on, counted from the part head.
    const xptrdiff_t* arr = reinterpret_cast<xptrdiff_t*>(reinterpret_cast<xc8*>(ph) + 168);
    for (int k = 0; k < 50; k++)
        ASSERT_EQ(arr[k], 568 + 128 * k);
    // Head, offsets and rows use up the part exactly: 568 + 50 * 128 = 6968.
    EXPECT_EQ(ph->mShmMat.mFreeSize, 0u);
}

TEST(GenShmUId, ThreeRowPartAllocatesRoundRobinAndReportsEveryWrite)
{
    OneCluster t(3);
    ASSERT_TRUE(t.ok) << err();
    Rec116 r = rec(5);
    xi32   id = 0;
    for (xi32 want = 1; want <= 3; want++) {
        ASSERT_NE(t.tbl.mSet(7, &id, &r), nullptr) << err();
        EXPECT_EQ(id, want);
    }
    // With three of three rows in use the call is refused instead of replacing an old row. After
    // id 2 is reset it is the only free row, so the search has to come back round to it.
    EXPECT_EQ(t.tbl.mSet(7, &id, &r), nullptr);
    EXPECT_EQ(err(), "Max Hold Num Over (3)/(3)");
    ASSERT_TRUE(t.tbl.mReset(7, 2));
    ASSERT_NE(t.tbl.mSet(7, &id, &r), nullptr);
    EXPECT_EQ(id, 2);

    Rec116* got = nullptr;
    for (xi32 bad : {0, 4}) {
        EXPECT_FALSE(t.tbl.mFind(7, bad, &got));
        EXPECT_EQ(err(), "Out of Range uid(" + std::to_string(bad) + ")/(1,3)");
    }
    // mISet names the row index in its text, so id 4 shows as uid(3), whereas mFind above names
    // the id itself and the allowed range.
    EXPECT_FALSE(t.tbl.mISet(7, 4, &r));
    EXPECT_EQ(err(), "Out of Range uid(3)");
    EXPECT_FALSE(t.tbl.mISet(7, 1, &r));
    EXPECT_EQ(err(), "Already Used uid(1)");
    Rec116 r9 = rec(9);
    // The final uTrue permits overwriting a used row. The row was already counted, so the hold
    // count stays at 3 while the record changes to 9.
    ASSERT_TRUE(t.tbl.mISet(7, 1, &r9, nullptr, uTrue));
    EXPECT_EQ(t.tbl.mGetHoldEleNum(7), 3u);
    ASSERT_TRUE(t.tbl.mFind(7, 1, &got));
    EXPECT_EQ(got->v[0], 9u);

    t.rc.seen.clear();
    ASSERT_TRUE(t.tbl.mClean(7));
    // Cleaning three rows gives a single report, and since no one row is meant its index is all
    // ones.
    ASSERT_EQ(t.rc.seen.size(), 1u);
    EXPECT_EQ(t.rc.seen[0], (Change{42, 7, genShmOp_Clean, 0xFFFFFFFF}));
    EXPECT_EQ(t.tbl.mGetHoldEleNum(7), 0u);
    xi32 nid;
    EXPECT_FALSE(t.tbl.mRewind(7) && t.tbl.mNext(7, &got, &nid));
    EXPECT_EQ(t.rc.lockedCalls, 0);
}

TEST(GenShmUId, ChangesCarryTableClusterOperationAndIndex)
{
    OneCluster t(4);
    ASSERT_TRUE(t.ok) << err();
    Rec116  r = rec(1);
    xi32    id;
    Rec116* pre;
    ASSERT_NE(t.tbl.mSet(7, &id, &r), nullptr);           // index 0
    ASSERT_NE(t.tbl.mSet(7, (xi32)3, &r), nullptr);       // index 2
    // The set of id 3 by value did not move mLastEle: the search still goes on behind index 0 and
    // takes index 1, not index 3.
    ASSERT_TRUE(t.tbl.mPreSet(7, &id, &pre));             // index 1
    ASSERT_TRUE(t.tbl.mPreISet(7, 4, &pre));              // index 3
    ASSERT_TRUE(t.tbl.mModify(7, 3, &r));
    ASSERT_TRUE(t.tbl.mReset(7, 1));
    // mSync passes no record. It reports the row as updated, for a caller that changed the record
    // in place.
    ASSERT_TRUE(t.tbl.mSync(7, 2));
    std::vector<Change> want = {{42, 7, genShmOp_Set, 0},    {42, 7, genShmOp_Set, 2},
                                {42, 7, genShmOp_Set, 1},    {42, 7, genShmOp_Set, 3},
                                {42, 7, genShmOp_Update, 2}, {42, 7, genShmOp_Reset, 0},
                                {42, 7, genShmOp_Update, 1}};
    EXPECT_EQ(t.rc.seen, want);
    EXPECT_EQ(t.rc.lockedCalls, 0);

    // Refusals report nothing and leave the record's index all ones.
    t.rc.seen.clear();
    EXPECT_EQ(t.tbl.mSet(7, (xi32)3, &r), nullptr);
    EXPECT_EQ(err(), "mEle[3] is Already used");
    EXPECT_FALSE(t.tbl.mReset(7, 1));
    EXPECT_EQ(err(), "Not Used");
    // Id 1 is free by now as well, yet the text is the one for the null record, so that check
    // comes before the look at the row.
    EXPECT_FALSE(t.tbl.mModify(7, 1, nullptr));
    EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mModify()");
    EXPECT_FALSE(t.tbl.mSync(7, 1));
    EXPECT_EQ(err(), "ele(1) is Not Used");
    EXPECT_FALSE(t.tbl.mSync(7, 5));
    EXPECT_EQ(err(), "Out of Range uid(5)/(1,4)");
    EXPECT_TRUE(t.rc.seen.empty());
    EXPECT_EQ(t.tbl.mShmVC[0]->mShmChgInfo.mIndex, 0xFFFFFFFFu);
    // Four rows were set and one was reset. The refused calls above left the count alone.
    EXPECT_EQ(t.tbl.mGetHoldEleNum(7), 3u);

    // Unknown cluster: the operation names itself.
    EXPECT_FALSE(t.tbl.mMutexLock(8));
    EXPECT_EQ(err(), "mMutexLock> mGetVClusterIdx(8) fail.");
    EXPECT_EQ(t.tbl.mGetHoldEleNum(8), 0u);
}

TEST(GenShmUId, MinimumIdIsAParameter)
{
    xsize_t size = Part::mGetRequiredSize(5);
    Buf     buf(size);
    Part    p(buf.p(), 0);
    // The second argument is the minimum id. With 0 and five rows the valid ids are 0 to 4, so id
    // 5 is one past the end and -1 one before the start.
    ASSERT_TRUE(p.mInit(size, 0, 5, nullptr, nullptr, nullptr, 1, 1, nullptr, uFalse)) << err();
    Rec116 r = rec(2);
    xi32   id = -1;
    ASSERT_NE(p.mSet(&id, &r), nullptr);
    EXPECT_EQ(id, 0);
    Rec116* got;
    EXPECT_FALSE(p.mFind(5, &got));
    EXPECT_EQ(err(), "Out of Range uid(5)/(0,4)");
    EXPECT_FALSE(p.mFind(-1, &got));
    ASSERT_TRUE(p.mFind(0, &got));
    // mGetNextEleId moves mLastEle but takes nothing.
    ASSERT_TRUE(p.mGetNextEleId(&id));
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(p.mGetNextEleId(&id));
    EXPECT_EQ(id, 2);
    // Both calls above gave out an id but only the mSet was counted. The caller of mGetNextEleId
    // has to fill the row itself for it to become used.
    EXPECT_EQ(p.mGetHoldEleNum(), 1u);
}

TEST(GenShmUId, WalkReturnsUsedRowsInIdOrder)
{
    OneCluster t(10);
    ASSERT_TRUE(t.ok);
    Rec116 r = rec(1);
    for (xi32 id : {3, 6, 10})
        ASSERT_NE(t.tbl.mSet(7, id, &r), nullptr);
    struct Case {
        xi32              rewindKey; // -1: plain rewind
        // The rewind key is exclusive and need not be a used id. From 5 the walk starts at 6, from
        // 6 it starts at 10, and from 10, the last row, nothing is left.
        std::vector<xi32> ids;
    } cases[] = {{-1, {3, 6, 10}}, {5, {6, 10}}, {6, {10}}, {10, {}}};
    for (const Case& c : cases) {
        if (c.rewindKey < 0)
            t.tbl.mRewind(7);
        else
            t.tbl.mRewindKey(7, c.rewindKey);
        std::vector<xi32> got;
        Rec116*           b;
        xi32              id;
        while (t.tbl.mNext(7, &b, &id))
            got.push_back(id);
        EXPECT_EQ(got, c.ids) << c.rewindKey;
    }
}

TEST(GenShmUId, LayoutRefusals)
{
    xsize_t size = Tbl::mGetRequiredSize(1, 3);
    // A short size writes nothing at all.
    Buf guard(size + 64, 0xA5);
    {
        Tbl   tbl(guard.p(), 0, size + 64);
        xui32 clust = 1;
        EXPECT_FALSE(tbl.mInit(size - 8, 1, 3, nullptr, nullptr, nullptr, 1, 1, &clust, nullptr, uFalse));
        EXPECT_EQ(err(), "<mInit>mInit fail. shmSize(" + std::to_string(size - 8) + ") != vcOffset(" +
                             std::to_string(size) + ") \n");
    }
    const uint8_t* b = static_cast<const uint8_t*>(guard.p());
    for (size_t i = 0; i < size + 64; i++)
        ASSERT_EQ(b[i], 0xA5) << i;

    xui32   ids[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    xsize_t big = Tbl::mGetRequiredSize(11, 3);
    Buf     buf(big);
    Tbl     tbl(buf.p(), 0, big);
    // Ten clusters fit into the head, so the eleventh, idx 10, is refused although the size is
    // right for eleven. The table then stays marked incomplete, which keeps attachers out.
    EXPECT_FALSE(tbl.mInit(big, 1, 3, nullptr, nullptr, nullptr, 1, 11, ids, nullptr, uFalse));
    EXPECT_EQ(err(), "<GenTableInfo::mSetVClusterInfo> idx(10) is exceed(MAX_VCLUSTER_PER_TBL(10)).");
    EXPECT_EQ(tbl.mHead->mIsComplete, uFalse);

    xui32 dup[2] = {4, 4};
    xsize_t two = Tbl::mGetRequiredSize(2, 3);
    // A cluster id may appear only once in a table, because look-ups go by the id. The error names
    // the second slot, idx 1.
    EXPECT_FALSE(tbl.mInit(two, 1, 3, nullptr, nullptr, nullptr, 1, 2, dup, nullptr, uFalse));
    EXPECT_EQ(err(), "<GenTableInfo::mSetVClusterInfo> Already exist set. idx=1 \n");

    Buf  pbuf(Part::mGetRequiredSize(3));
    Part p(pbuf.p(), 0);
    EXPECT_FALSE(p.mInitBase(Part::mGetRequiredSize(3) + 8, 1, 3, nullptr));
    EXPECT_EQ(err(), "The inputed size is different from the calculated size(" +
                         std::to_string(Part::mGetRequiredSize(3) + 8) + " != " +
                         std::to_string(Part::mGetRequiredSize(3)) + ")maxEleNum(3)");
}

// An attacher that cannot say how large the region is cannot bound it.
static_assert(!std::is_constructible_v<Tbl, void*, key_t>);

TEST(GenShmUId, AttachRefusesWhatItCannotBound)
{
    OneCluster t(3);
    ASSERT_TRUE(t.ok);
    struct Case {
        const char*                          what;
        std::function<void(GenTableInfo*)>   spoil;
        xsize_t                              tblSize;
        std::string                          text;
    } cases[] = {
        {"eleven parts", [](GenTableInfo* h) { h->mVClusterCnt = 11; }, t.size,
         "<GenTableInfo::mSetVClusterInfo> idx(11) is exceed(MAX_VCLUSTER_PER_TBL(10))."},
        {"part past the end", [](GenTableInfo* h) { h->mVClusterInfo[0].mSize += 8; }, t.size,
         "<mChgNtfyUser> UId[vc=7] fail.\n"},
        {"part elsewhere", [](GenTableInfo* h) { h->mVClusterInfo[0].mOffset = 1 << 20; }, t.size,
         "<mChgNtfyUser> UId[vc=7] fail.\n"},
        {"head disagrees", [](GenTableInfo* h) {
             // The part info still says 576 bytes, the size for 3 rows. 1000 rows would need 168 +
             // 1000 * 136 = 136168, so the row count in the part head cannot be believed.
             reinterpret_cast<GenShmUId2Head*>(reinterpret_cast<xc8*>(h) + 264)->mMaxEleNum = 1000;
         }, t.size, "<mChgNtfyUser> UId[vc=7] fail.\n"},
        {"region smaller than its parts", [](GenTableInfo*) {}, t.size - 8,
         "<mChgNtfyUser> UId[vc=7] fail.\n"},
    };
    for (const Case& c : cases) {
        Buf copy(t.size);
        // Each case spoils its own copy, so t stays intact for the attachers below. A byte copy is
        // enough because the table finds its parts and rows by offsets, not addresses.
        memcpy(copy.p(), t.buf.p(), t.size);
        c.spoil(static_cast<GenTableInfo*>(copy.p()));
        Tbl other(copy.p(), 0, c.tblSize);
        EXPECT_FALSE(other.mChgNtfyUser(-1, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr)) << c.what;
        EXPECT_EQ(err(), c.text) << c.what;
        // A refused attach leaves no part object behind, so the later mFind fails at the cluster
        // look-up and never reaches the bad offsets.
        EXPECT_EQ(other.mShmVC[0], nullptr);
        Rec116* got;
        EXPECT_FALSE(other.mFind(7, 1, &got)) << c.what;
        EXPECT_EQ(err(), "mFind> mGetVClusterIdx(7) fail.");
    }

    Tbl good(t.buf.p(), 0, t.size);
    // A table id that differs from the stored 42 is refused. The -1 used elsewhere is accepted for
    // this same table, so it attaches without naming an id.
    EXPECT_FALSE(good.mChgNtfyUser(41, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr));
    EXPECT_EQ(err(), "<mChkInitCompleted> Inputed tblId(41) is invalid.(MyID:42)");
    ASSERT_TRUE(good.mChgNtfyUser(42, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr));
    // Attaching twice replaces the part objects (the sanitizer sees a leak).
    ASSERT_TRUE(good.mChgNtfyUser(-1, Recorder::sChg, &t.rc, GEN_SHM_ALL_VCLUSTER, nullptr));
    Rec116 r = rec(3);
    xi32   id;
    t.rc.seen.clear();
    // The write goes through good and the report reaches t.rc, so the second attach has put its
    // change function in place of the null one.
    ASSERT_NE(good.mSet(7, &id, &r), nullptr);
    EXPECT_EQ(t.rc.seen, (std::vector<Change>{{42, 7, genShmOp_Set, 0}}));
}

TEST(GenShmUId, EachClusterReachesItsOwnPartWhateverItsSlot)
{
    const xsize_t size = Tbl::mGetRequiredSize(2, 3);
    Buf           buf(size);
    // Which part a row went to: the tag of the row at id 1.
    auto tagAt = [](Tbl& t, xui32 vc) -> int {
        // Both parts use id 1, so the id cannot tell them apart; only the tag in the record does.
        // -1 stands for a failed look-up.
        Rec116* got = nullptr;
        return t.mFind(vc, 1, &got) ? (int)got->v[0] : -1;
    };
    // The same objects lay the table out and attach again with the slots
    // swapped.
    Tbl tbl(buf.p(), 0, size);
    Tbl other(buf.p(), 0, size);
    // An object that has neither laid out nor attached has no cluster to find, even though it
    // already has the address.
    EXPECT_EQ(-1, tagAt(other, 7));
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "9 in slot 0" : "7 in slot 0");
        const xui32 ids[2] = {swapped ? 9u : 7u, swapped ? 7u : 9u};
        // The second pass lays out over the first. Setting id 1 again succeeds without overwriting
        // being allowed, so the layout must have emptied the rows.
        ASSERT_TRUE(tbl.mInit(size, 1, 3, nullptr, nullptr, nullptr, 42, 2, ids, nullptr, uFalse)) << err();
        Rec116 r7 = rec(7), r9 = rec(9);
        ASSERT_NE(tbl.mSet(7, 1, &r7), nullptr) << err();
        ASSERT_NE(tbl.mSet(9, 1, &r9), nullptr) << err();
        EXPECT_EQ(7, tagAt(tbl, 7));
        EXPECT_EQ(9, tagAt(tbl, 9));
        EXPECT_EQ(-1, tagAt(tbl, 8));
        EXPECT_EQ(err(), "mFind> mGetVClusterIdx(8) fail.");

        // An attacher reads the slots from the head the creator wrote.
        ASSERT_TRUE(other.mChgNtfyUser(42, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr)) << err();
        EXPECT_EQ(7, tagAt(other, 7));
        EXPECT_EQ(9, tagAt(other, 9));
    }
}

TEST(GenShmUId, NonCreatorOfATableNeverCompletedGivesUp)
{
    xsize_t size = Tbl::mGetRequiredSize(1, 3);
    Buf     buf(size);
    Recorder rc;
    xui32    clust = 1;
    GenShmSyncInfo si{};
    si.mIsCreated = uFalse;
    // The buffer is zeroed and nobody lays it out, so the retries run out. 20 tries must last at
    // least 20 ms, which means the call waits between them and does not just spin.
    si.mMaxRetryCnt = 20;
    si.mShmPtr = buf.p();
    si.mTblOffset = 0;
    si.mTblId = 5;
    si.mTuMax = 3;
    si.mTblSize = size;
    si.mClustCnt = 1;
    si.mClustIds = &clust;
    si.mGssEntity = &rc;
    si.mShmAddTblFn = Recorder::sAddTbl;
    Tbl*    out = nullptr;
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    EXPECT_FALSE(Tbl::sInitObj(&out, &si));
    gettimeofday(&t1, nullptr);
    EXPECT_EQ(err(), "<mChkInitCompleted> mInit is NOT Completed");
    // On failure the caller gets no object to delete, and the table is not announced through the
    // add-table function.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rc.addTblCalls, 0);
    long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_usec - t0.tv_usec) / 1000;
    EXPECT_GE(ms, 20);

    EXPECT_FALSE(Tbl::sInitObj(&out, nullptr));
    EXPECT_EQ(err(), "<sInitObj> : Input parameter syncInto is NULL");
}

// A forked creator lays the tables out through its own mapping; this
// process attaches at another address and both see each other's writes.
TEST(GenShmUId, TwoProcessesShareRows)
{
    xsize_t size = Tbl::mGetRequiredSize(2, 4);
    Seg     seg(kKeyTwoProc, size);
    ASSERT_NE(seg.addr, nullptr);
    Pipe    ready, done;
    xui32   clusts[2] = {3, 9};

    pid_t pid = fork();
    if (pid == 0) {
        // The segment is mapped a second time, since the mapping inherited by fork has the
        // parent's address. Only different addresses show that nothing in the table is an absolute
        // pointer.
        void*    mine = seg.attach();
        Recorder rc;
        Tbl*     tbl = nullptr;
        // tbl is captured by reference because it is still null here. sInitObj fills it before the
        // first mSet makes a report.
        rc.partMutex = [&](xui32 c) { return &tbl->sPart(c, "t")->mHead->mMutex; };
        GenShmSyncInfo si{};
        si.mIsCreated = uTrue;
        si.mShmPtr = mine;
        si.mShmKey = kKeyTwoProc;
        si.mShmSize = size;
        si.mTblId = 11;
        si.mTuMax = 4;
        si.mTblSize = size;
        si.mClustCnt = 2;
        si.mClustIds = clusts;
        si.mGssEntity = &rc;
        si.mShmChgNtfyFn = Recorder::sChg;
        si.mShmAddTblFn = Recorder::sAddTbl;
        if (mine == nullptr || mine == seg.addr || !Tbl::sInitObj(&tbl, &si) || rc.addTblCalls != 1)
            _exit(1);
        Rec116 r = rec(77);
        xi32   id;
        for (int i = 0; i < 2; i++)
            if (!tbl->mSet(3, &id, &r) || !tbl->mSet(9, &id, &r))
                _exit(2);
        std::vector<Change> want = {{11, 3, genShmOp_Set, 0}, {11, 9, genShmOp_Set, 0},
                                    {11, 3, genShmOp_Set, 1}, {11, 9, genShmOp_Set, 1}};
        if (rc.seen != want || rc.lockedCalls != 0)
            _exit(3);
        ready.put();
        // Waits for the parent's write to cluster 9, so that the checks below see id 3 with tag 88
        // and a count of 3.
        if (!done.get())
            _exit(4);
        Rec116* got;
        if (!tbl->mFind(9, 3, &got) || got->v[0] != 88 || tbl->mGetHoldEleNum(9) != 3)
            _exit(5);
        _exit(0);
    }
    ASSERT_TRUE(ready.get());
    Recorder rc;
    Tbl*     tbl = nullptr;
    rc.partMutex = [&](xui32 c) { return &tbl->sPart(c, "t")->mHead->mMutex; };
    // The attacher gives neither row count nor cluster list; it takes them from the head the child
    // wrote. mMaxRetryCnt allows for a layout that is not complete yet.
    GenShmSyncInfo si{};
    si.mIsCreated = uFalse;
    si.mMaxRetryCnt = 100;
    si.mShmPtr = seg.addr;
    si.mShmKey = kKeyTwoProc;
    si.mShmSize = size;
    si.mTblId = 11;
    si.mTblSize = size;
    si.mGssEntity = &rc;
    si.mShmChgNtfyFn = Recorder::sChg;
    si.mShmAddTblFn = Recorder::sAddTbl;
    ASSERT_TRUE(Tbl::sInitObj(&tbl, &si)) << err();
    EXPECT_EQ(rc.addTblCalls, 1);
    for (xui32 c : clusts) {
        for (xi32 id = 1; id <= 2; id++) {
            Rec116* got = nullptr;
            ASSERT_TRUE(tbl->mFind(c, id, &got)) << err();
            // The last word of the record is checked, so a row shared only in part would show.
            EXPECT_EQ(got->v[28], 77u);
        }
    }
    Rec116 r = rec(88);
    xi32   id;
    ASSERT_NE(tbl->mSet(9, &id, &r), nullptr);
    // The child took ids 1 and 2 of cluster 9. The search position lies in shared memory, so this
    // process goes on with id 3.
    EXPECT_EQ(id, 3);
    // Reports go to the writing process only: the child's four sets are not in this list.
    EXPECT_EQ(rc.seen, (std::vector<Change>{{11, 9, genShmOp_Set, 2}}));
    EXPECT_EQ(rc.lockedCalls, 0);
    done.put();
    EXPECT_EQ(waitExit(pid), 0);
    // sInitObj handed the object over, so the caller deletes it, here after the child has ended
    // and before seg unmaps the memory.
    delete tbl;
}

// The mate receives rows byte for byte and rebuilds its counts.
TEST(GenShmUId, MateRebuildRecountsCopiedRows)
{
    OneCluster act(6);
    OneCluster mate(6);
    ASSERT_TRUE(act.ok && mate.ok);
    Rec116 r = rec(4);
    xi32   id;
    for (int i = 0; i < 4; i++)
        ASSERT_NE(act.tbl.mSet(7, &id, &r), nullptr);
    ASSERT_TRUE(act.tbl.mReset(7, 2));
    Part* a = act.tbl.mShmVC[0];
    Part* m = mate.tbl.mShmVC[0];
    xsize_t rows = 6 * 128;
    // 216 is where the rows begin with six of them: 168 of head plus 6 * 8 of offsets. The part
    // head is left out, so the mate keeps its own mutex and its old count of 0.
    memcpy(reinterpret_cast<xc8*>(m->mHead) + 216, reinterpret_cast<xc8*>(a->mHead) + 216, rows);

    // Nothing happens until the flag is set.
    ASSERT_TRUE(mate.tbl.mRebuild(7));
    EXPECT_EQ(mate.tbl.mGetHoldEleNum(7), 0u);
    m->mHead->mNeedRebuild = uTrue;
    ASSERT_TRUE(mate.tbl.mRebuild(7));
    EXPECT_EQ(m->mHead->mNeedRebuild, uFalse);
    EXPECT_EQ(mate.tbl.mGetHoldEleNum(7), 3u);
    // Of the ids 1 to 4, id 2 was reset, so three are counted and mLastEle moves to index 3, the
    // highest used row. The next set therefore takes id 5 and not the gap at id 2.
    EXPECT_EQ(m->mHead->mLastEle, 3u);
    Rec116* got;
    EXPECT_TRUE(mate.tbl.mFind(7, 4, &got));
    ASSERT_NE(mate.tbl.mSet(7, &id, &r), nullptr);
    EXPECT_EQ(id, 5);
}

// Rows copied without the mark: a reset in the uncounted part stays at 0,
// and the forced rebuild marks the part and recounts it.
TEST(GenShmUId, ForcedRebuildRecountsRowsCopiedWithoutTheMark)
{
    OneCluster act(6);
    OneCluster mate(6);
    ASSERT_TRUE(act.ok && mate.ok);
    Rec116 r = rec(4);
    xi32   id;
    for (int i = 0; i < 4; i++)
        ASSERT_NE(act.tbl.mSet(7, &id, &r), nullptr);
    Part* a = act.tbl.mShmVC[0];
    Part* m = mate.tbl.mShmVC[0];
    memcpy(reinterpret_cast<xc8*>(m->mHead) + 216, reinterpret_cast<xc8*>(a->mHead) + 216, 6 * 128);
    ASSERT_EQ(mate.tbl.mGetHoldEleNum(7), 0u);

    // The row is in use but the count is 0. The count is unsigned, so taking one off would wrap to
    // a huge number.
    ASSERT_TRUE(mate.tbl.mReset(7, 2));
    EXPECT_EQ(mate.tbl.mGetHoldEleNum(7), 0u) << "never below 0";
    ASSERT_TRUE(mate.tbl.mForceRebuild(7));
    EXPECT_EQ(m->mHead->mNeedRebuild, uFalse);
    EXPECT_EQ(mate.tbl.mGetHoldEleNum(7), 3u);
    EXPECT_EQ(m->mHead->mLastEle, 3u);
    ASSERT_NE(mate.tbl.mSet(7, &id, &r), nullptr);
    EXPECT_EQ(id, 5);
    EXPECT_FALSE(mate.tbl.mForceRebuild(8));
    EXPECT_STREQ(errorData.string, "mForceRebuild> mGetVClusterIdx(8) fail.");
}

// A writer that dies holding a part mutex blocks nobody; the next writer
// recounts what the dead one left.
TEST(GenShmUId, HolderKilledInsideTheLock)
{
    xsize_t size = Tbl::mGetRequiredSize(1, 4);
    Seg     seg(kKeyDeadHolder, size);
    ASSERT_NE(seg.addr, nullptr);
    xui32   clust = 2;
    Tbl     tbl(seg.addr, 0, size);
    ASSERT_TRUE(tbl.mInit(size, 1, 4, nullptr, nullptr, nullptr, 1, 1, &clust, nullptr, uFalse));
    Rec116 r = rec(1);
    xi32   id;
    ASSERT_NE(tbl.mSet(2, &id, &r), nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        Tbl mine(seg.addr, 0, size);
        Ele* e;
        if (!mine.mChgNtfyUser(-1, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr) || !mine.mMutexLock(2) ||
            !mine.mShmVC[0]->mFindEle(3, &e) || !e->mSet(&r))
            _exit(1);
        // SIGKILL cannot be caught, so no destructor or handler gets to unlock the mutex. waitExit
        // gives 100 + SIGKILL for this death, while a failed set-up gives 1.
        kill(getpid(), SIGKILL);
    }
    EXPECT_EQ(waitExit(pid), 100 + SIGKILL);
    ASSERT_NE(tbl.mSet(2, &id, &r), nullptr) << err();
    EXPECT_EQ(id, 2);
    // Ids 1 and 4 from before and the new id 2 make 3. Without the recount the dead writer's row
    // would be missing and the result would be 2.
    EXPECT_EQ(tbl.mGetHoldEleNum(2), 3u);
    ASSERT_TRUE(tbl.mReset(2, 4));
    EXPECT_EQ(tbl.mGetHoldEleNum(2), 2u);
}

// Only the creator gives the lock back: an attacher that goes away leaves
// the mutex working for everybody else.
TEST(GenShmUId, AttacherDestroyingItsObjectLeavesTheLock)
{
    xsize_t size = Tbl::mGetRequiredSize(1, 4);
    Seg     seg(kKeyAttacherGone, size);
    ASSERT_NE(seg.addr, nullptr);
    xui32 clust = 2;
    // Allocated with new so that the creator's object can be deleted at a chosen point, while the
    // segment is still mapped.
    Tbl*  tbl = new Tbl(seg.addr, 0, size);
    ASSERT_TRUE(tbl->mInit(size, 1, 4, nullptr, nullptr, nullptr, 1, 1, &clust, nullptr, uFalse));
    pid_t pid = fork();
    if (pid == 0) {
        Tbl* mine = new Tbl(seg.addr, 0, size);
        if (!mine->mChgNtfyUser(-1, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr))
            _exit(1);
        // The destructor has to run here, since _exit alone would skip it and the test would show
        // nothing.
        delete mine;
        _exit(0);
    }
    ASSERT_EQ(waitExit(pid), 0);
    Rec116 r = rec(1);
    xi32   id;
    // Set and reset each take the lock and give it back, so a mutex destroyed by the child would
    // make one of them fail.
    ASSERT_NE(tbl->mSet(2, &id, &r), nullptr) << err();
    ASSERT_TRUE(tbl->mReset(2, id)) << err();
    delete tbl;
}

TEST(GenShmUId, SemaphoreLockedPart)
{
    // The semaphore has to exist first: the part only opens it, as the refusal at the end of this
    // test shows.
    xi32 semId = uSemCreate(kKeySemPart, 1);
    ASSERT_GE(semId, 0);
    xsize_t size = Part::mGetRequiredSize(2);
    {
        Buf  buf(size);
        Part p(buf.p(), kKeySemPart);
        ASSERT_TRUE(p.mInit(size, 1, 2, nullptr, nullptr, nullptr, 1, 1, nullptr, uFalse)) << err();
        EXPECT_EQ(p.mHead->mSem.mIsValid, uTrue);
        EXPECT_EQ(p.mHead->mMutex.mIsValid, uFalse);
        Rec116 r = rec(1);
        xi32   id;
        ASSERT_NE(p.mSet(&id, &r), nullptr) << err();
        ASSERT_TRUE(p.mReset(id));
        // A value of 1 means free. Set and reset have both given the semaphore back.
        EXPECT_EQ(semctl(semId, 0, GETVAL), 1);
    }
    uSemDelete(semId);

    Buf  buf(size);
    Part p(buf.p(), 0x505001FF);
    EXPECT_FALSE(p.mInit(size, 1, 2, nullptr, nullptr, nullptr, 1, 1, nullptr, uFalse));
    // Only the start of the text is compared, because what follows is the system's error.
    EXPECT_EQ(err().rfind("mSem->mOpen(0x505001ff) Fail. err(", 0), 0u) << err();
}

TEST(GenShmUId, PrintersStayInsideTheBuffer)
{
    OneCluster t(2);
    ASSERT_TRUE(t.ok);
    char buf[4096];
    xui32 n = t.tbl.mPrint(buf, sizeof(buf), 0);
    ASSERT_GT(n, 0u);
    // The return value is the length without the closing zero byte.
    EXPECT_EQ(strlen(buf), n);
    EXPECT_NE(std::string(buf).find("     mHead->mMaxEleNum = 0x2(2)\n"), std::string::npos);
    clearErr();
    char small[80];
    // A text that does not fit gives 0, not a shortened length, and the error names the buffer
    // size and the field where it stopped.
    EXPECT_EQ(t.tbl.mShmVC[0]->mPrint(small, sizeof(small), 1), 0u);
    EXPECT_EQ(err().rfind("<mPrint> Exceed buffLen(80) at mHead->", 0), 0u) << err();
    Ele* e;
    ASSERT_TRUE(t.tbl.mShmVC[0]->mFindEle(0, &e));
    EXPECT_GT(e->mPrint(buf, sizeof(buf), 0), 0u);
    EXPECT_EQ(t.tbl.mPrint(nullptr, 10, 0), 0u);
    EXPECT_EQ(err(), "<mPrint> buff is NULL");
}

// Rows of records of 2048 bytes or more print their size instead of a dump.
template <xsize_t N>
struct RecN {
    xuc8 b[N];
};

TEST(GenShmUId, RowPrinterDumpsOnlyRecordsBelow2048Bytes)
{
    // 64 KB is kept off the stack, and leaves room for the dump of 2047 bytes with its layout.
    static char buf[1 << 16];
    GenShmUId_2_Ele<RecN<2047>> small{};
    ASSERT_GT(small.mPrint(buf, sizeof(buf), 0), 0u);
    EXPECT_NE(std::string(buf).find("(GenBase)mBase Hex Dump Size = 2047\n"), std::string::npos);
    GenShmUId_2_Ele<RecN<2048>> big{};
    // The fill makes a dump easy to spot in upper or lower case. The fields after the record must
    // still be printed, so mUserIdx is looked for as well.
    memset(big.mBase.b, 0xAB, sizeof(big.mBase.b));
    ASSERT_GT(big.mPrint(buf, sizeof(buf), 1), 0u);
    std::string s(buf);
    EXPECT_NE(s.find("          Size(2048) is too big(>= 2048)\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("Hex Dump"), std::string::npos) << s;
    EXPECT_EQ(s.find("ABAB"), std::string::npos) << s;
    EXPECT_EQ(s.find("abab"), std::string::npos) << s;
    EXPECT_NE(s.find("mUserIdx = 0x0(0)\n"), std::string::npos) << s;
}
