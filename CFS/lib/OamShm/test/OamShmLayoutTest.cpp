// The id tables of the common segment: sizes, use through several mappings
// and by another process, and the names their printers carry.
#include <gtest/gtest.h>

#include <sys/shm.h>

#include "OamShmTestUtil.h"

namespace {

using namespace oamshmtest;

// Pins the byte sizes of the id tables, then uses one table through a second mapping and from a
// forked process, and last checks the text its printers produce. Tables shared between processes
// need one agreed layout that holds no addresses of a single mapping, which is what the first two
// parts establish.
TEST(OamShmLayout, RequiredSizes)
{
    // The sizes fit 168 fixed bytes, the size the printer reports below, plus an equal share for
    // each row: 168 + 50 * 72 = 3768 and 168 + 500 * 1624 = 812168.
    EXPECT_EQ(BaseInfoShmUID::mGetRequiredSize(1), 272u);
    EXPECT_EQ(ProfileShmUID::mGetRequiredSize(50), 3768u);
    EXPECT_EQ(EventPfShmUID::mGetRequiredSize(500), 812168u);
    EXPECT_EQ(OamaAlarmShmUID::mGetRequiredSize(500), 624168u);
    EXPECT_EQ(RegInfoShmUID::mGetRequiredSize(500), 16168u);
}

// A suite of its own, because GoogleTest does not allow TEST and TEST_F to share one suite name.
class OamShmLayoutUse : public TableTest {};

TEST_F(OamShmLayoutUse, TableWorksThroughAnotherMappingAndProcess)
{
    ProfileShmUID* a = layout<ProfileShmUID>(64, 50);
    ProfileTYPE    row{};
    row.probableCause = 1280;
    xi32 uid = -1;
    // Given a pointer, mSet picks the free row itself and writes its id back.
    ASSERT_NE(a->mSet(&uid, &row), nullptr);
    EXPECT_EQ(uid, 0);

    // The same bytes at another address.
    void* second = shmat(mShmId, nullptr, 0);
    ASSERT_NE(second, (void*)-1);
    // At the same address the rest would prove nothing about pointers kept inside the table.
    ASSERT_NE(second, mShm);
    auto*        b = reinterpret_cast<ProfileShmUID*>(static_cast<xc8*>(second) + 64);
    ProfileTYPE* found = nullptr;
    ASSERT_TRUE(b->mFind(0, &found));
    EXPECT_EQ(found->probableCause, 1280u);
    row.probableCause = 7;
    ASSERT_NE(b->mSet(&uid, &row), nullptr);
    EXPECT_EQ(uid, 1);
    // From here b and found point into unmapped memory; found is set anew before its next use.
    shmdt(second);

    // The child inherits the attached segment, so a is valid there too.
    pid_t pid = fork();
    if (pid == 0) {
        ProfileTYPE* r = nullptr;
        xi32         id = -1;
        ProfileTYPE  c{};
        c.probableCause = 99;
        bool ok = a->mFind(1, &r) && r->probableCause == 7 && a->mSet(&id, &c) != nullptr && id == 2;
        // Leaves at once, so the child does not go on into TearDown and remove the segment under
        // the parent.
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    ASSERT_TRUE(a->mFind(2, &found));
    EXPECT_EQ(found->probableCause, 99u);
    // Two rows from this process and one from the child.
    EXPECT_EQ(a->mHoldNum, 3u);
}

TEST_F(OamShmLayoutUse, PrintersCarryInstanceNames)
{
    ProfileShmUID* t = layout<ProfileShmUID>(0, 50);
    xc8            buf[4096];
    ASSERT_GT(t->mPrint(buf, sizeof(buf), 0), 0u);
    // rfind from position 0 matches only at the very start, so this is a test for a prefix.
    EXPECT_EQ(std::string(buf).rfind("<ProfileShmUID> Size[168]\n", 0), 0u) << buf;
    ProfileShmUIDEle* e = nullptr;
    // No row has been set, so an element can be reached while it is still unused.
    ASSERT_TRUE(t->mFindEle(0, &e));
    ASSERT_GT(e->mPrint(buf, sizeof(buf), 0), 0u);
    EXPECT_NE(std::string(buf).find("<name2(ProfileShmUID,_2_)Ele> Size[64]\n"), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("(ProfileTYPE)mBase Hex Dump Size =   48\n"), std::string::npos) << buf;
    EXPECT_EQ(t->mPrint(nullptr, 10, 0), 0u);
    EXPECT_STREQ(errorData.string, "<ProfileShmUID::mPrint> buff is NULL");
}

} // namespace
