// The fail-code segment: layout across processes, the accessors of its four
// tables, printing, the release-cause mappings and a table left incomplete.
#include <pthread.h>

#include <vector>

#include "CscfSegTestUtil.h"

using namespace cctest;


namespace {

// Fixture for the tests of the segment. A test either builds the segment in this process with
// createHere(), or lets creator build it in another process and then attaches as a plain user.
class FailCode : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so cleanup belongs here and not at the end of a test.
    // The creator is stopped before the segment is dropped. The cluster hook is put back because
    // one test replaces it, and the tests that follow need the real one to size their segments.
    void TearDown() override
    {
        creator.stop();
        dropFailCodeShm();
        T_GenShm::sVClustByHostBlk = haGetVClustByHostBlk;
    }
    // This process as the creator: the segment laid out and complete.
    bool createHere()
    {
        // The order matters: attach with the create flag, open the tables, and only then mark the
        // segment complete, since that mark tells users the tables are ready.
        if (ccAttachFailCodeShm(nullptr, uTrue) != uTrue)
            return false;
        ccOpenFailCodeShm();
        gFailCodeShm->mSetInitComplete();
        return true;
    }
    Sleeps                      sleeps;
    SegCreatorOf<T_FailCodeShm> creator;
};

// Returns what the command writes to standard output, or an empty string if it cannot be started.
// Lines longer than the 1023 characters fgets takes at once are joined again by the appending. The
// exit status is not looked at, so a failing command shows only through its text.
std::string capture(const std::string& cmd)
{
    std::string out;
    FILE*       p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char b[1024];
    while (fgets(b, sizeof(b), p))
        out += b;
    pclose(p);
    return out;
}

// Builds a row for cluster 1, keyed by code. The integer parameters are cast to the enumerations
// so that tests can also pass numbers without a name or out of range, such as 300.
R_CSCF_FAIL_CODE failRow(xi32 code, xi32 q850, xi32 sip, const char* annm = "")
{
    R_CSCF_FAIL_CODE r;
    // Zeroing the whole row gives the fields not set below a known value, which the comparisons of
    // stored rows and the printed dumps rely on.
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_FAIL_CODE = (B_failCode)code;
    r.C_Q850_CAUSE = (B_q850Cause)q850;
    r.C_SIP_STATUS_CODE = (B_sipStatusCode)sip;
    putText(r.C_ANNM_ID, annm);
    return r;
}
// The key comes first, as in failRow, but the fail code is now a plain value of the row.
R_CSCF_Q850_CAUSE q850Row(xi32 cause, xi32 fail, xi32 sip)
{
    R_CSCF_Q850_CAUSE r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_Q850_CAUSE = (B_q850Cause)cause;
    r.C_FAIL_CODE = (B_failCode)fail;
    r.C_SIP_STATUS_CODE = (B_sipStatusCode)sip;
    return r;
}
R_CSCF_SIP_STATUS_CODE sipRow(xi32 sip, xi32 fail, xi32 q850)
{
    R_CSCF_SIP_STATUS_CODE r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_SIP_STATUS_CODE = (B_sipStatusCode)sip;
    r.C_FAIL_CODE = (B_failCode)fail;
    r.C_Q850_CAUSE = (B_q850Cause)q850;
    return r;
}
// Ids longer than 16 characters are cut. Two rows for the same id can be told apart by iteration,
// which the tests use to see which of them is stored.
R_CSCF_ANNM_CODE annmRow(const char* id, xui32 iteration = 1)
{
    R_CSCF_ANNM_CODE r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    // For an id of 16 characters strncpy writes no terminator, and the memset above takes care of
    // what lies behind it. Shorter ids end up padded with zeros, which matters because the table
    // compares all 16 bytes.
    strncpy(r.C_ANNM_ID, id, CSCF_ANNM_ID_LEN);
    r.C_LANG_1 = annmLangType_kor;
    r.C_LANG_2 = annmLangType_eng;
    r.C_ITERATION = iteration;
    r.C_INTERVAL = 3;
    putText(r.C_MRF_ANNM_ID, "mrf-1");
    putText(r.C_DESC_ANNM, "test");
    return r;
}
// An id in the zero-filled 17-byte buffer the callers pass.
struct AnnmId {
    xc8 mId[CSCF_ANNM_ID_LEN + 1];
    // The copy stops at 16 bytes, so the last byte of the buffer stays zero. Passing a bare
    // literal such as "A" to an accessor instead would let it read 16 key bytes from a 2-byte
    // array.
    explicit AnnmId(const char* s)
    {
        memset(mId, 0, sizeof(mId));
        memcpy(mId, s, strnlen(s, CSCF_ANNM_ID_LEN));
    }
};

// One change notice as received, with a note of whether the part's mutex was free at that moment.
struct Notice {
    GenShmChgInfo info;
    bool          unlocked;
};
// The recorder ignores its first argument and reports through these globals, so a check has to
// clear the list and set the mutex before it writes. A null mutex skips the lock test.
std::vector<Notice> gNotices;
pthread_mutex_t*    gPartMutex = nullptr;

Boolean recordNotice(void*, void* p)
{
    Notice n{*static_cast<GenShmChgInfo*>(p), false};
    // trylock is used because a plain lock could block here if the writer still held the mutex.
    // Getting it proves that the notice is sent after the write has released the part, and it is
    // given back at once so that the next write can proceed.
    if (gPartMutex && pthread_mutex_trylock(gPartMutex) == 0) {
        n.unlocked = true;
        pthread_mutex_unlock(gPartMutex);
    }
    gNotices.push_back(n);
    return uTrue;
}

const xui32      kIds[] = {0x36301, 0x36302, 0x36303, 0x36304};
// Each offset is the sum of the table sizes before it: 17232, then 17232 + 5232 = 22464, then
// 22464 + 22832 = 45296. The last table takes 66704 bytes, which gives the 112000 checked as
// sizeall.
const xptrdiff_t kOffsets[] = {0, 17232, 22464, 45296};

} // namespace

// The creator lays the segment out and fills it in another process; this
// process attaches with the call model's arguments and reads in place.
TEST_F(FailCode, LayoutAcrossProcesses)
{
    Log  log;
    Node node(0x5C0E0000);
    ASSERT_TRUE(node.ok());
    // The first function fills the tables before the creator reports that it is up. The second
    // answers the characters sent with ask(), so the test decides when the writer changes a row.
    ASSERT_TRUE(creator.start(
        [](T_FailCodeShm*) {
            R_CSCF_FAIL_CODE r = failRow(5, 16, 480, "ANN-BUSY");
            cscfDHSetFailCode(&r);
            R_CSCF_ANNM_CODE a = annmRow("ANN-BUSY", 2);
            cscfDHSetAnnmCode(&a);
        },
        [](T_FailCodeShm*, char ch) {
            if (ch == 'm') {
                R_CSCF_FAIL_CODE r = failRow(5, 17, 486);
                cscfDHChgFailCode((B_failCode)5, &r);
            }
        }));
    ASSERT_TRUE(creator.up());
    // Cleared so that the log checks below see only what attaching writes.
    log.clear();
    ASSERT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uTrue);
    T_FailCodeShm* s = gFailCodeShm;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->shmKey, node.fcKey);
    ASSERT_EQ(s->countall, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(s->tblShm[i].TbId, kIds[i]) << i;
        EXPECT_EQ(s->tblShm[i].OffSet, kOffsets[i]) << i;
        EXPECT_EQ(s->tblShm[i].NeedSync, uTrue);
        EXPECT_NE(s->tblShm[i].objPtr, nullptr);
    }
    EXPECT_EQ(s->sizeall, 112000u);
    // The segment is 32 bytes larger than sizeall: the data is preceded by a header, which the
    // dump below writes out too.
    EXPECT_EQ(segSize(node.fcKey), 112032u);
    EXPECT_FALSE(log.has("open fail"));
    EXPECT_FALSE(log.has("shmPtr(")); // a non-creator builds nothing

    // Two gets give the same address, and it lies inside the attached segment, so the accessor
    // hands out the shared row itself and not a copy.
    R_CSCF_FAIL_CODE* a = cscfDHGetFailCode((B_failCode)5);
    ASSERT_NE(a, nullptr) << errorData.string;
    EXPECT_EQ(cscfDHGetFailCode((B_failCode)5), a);
    xc8* lo = s->shmPtr;
    EXPECT_TRUE(reinterpret_cast<xc8*>(a) > lo && reinterpret_cast<xc8*>(a) < lo + s->sizeall);
    EXPECT_EQ(a->C_Q850_CAUSE, 16);
    EXPECT_STREQ(a->C_ANNM_ID, "ANN-BUSY");
    R_CSCF_ANNM_CODE* an = cscfDHGetAnnmCode(AnnmId("ANN-BUSY").mId);
    ASSERT_NE(an, nullptr);
    EXPECT_EQ(an->C_ITERATION, 2u);
    // A change by the writer shows through the pointer and the next get.
    ASSERT_TRUE(creator.ask('m'));
    EXPECT_EQ(a->C_Q850_CAUSE, 17);
    EXPECT_EQ(ccFailCode2SipCode((B_failCode)5), 486);

#ifdef CC_PYTHON
    char path[64];
    // The process id in the name keeps test runs on one machine from overwriting each other's
    // dump.
    snprintf(path, sizeof(path), "/tmp/cctest-fcseg-%d.bin", (int)getpid());
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    // Writing starts at the header, not at the first table, so the reader gets the segment as it
    // lies in memory.
    fwrite(s->mHandler.mShmHead, 1, s->sizeall + 32, f);
    fclose(f);
    std::string got = capture(std::string(CC_PYTHON) + " " ZOVE_TEST_DATA_DIR "/CscfSegmentReader.py " + path);
    unlink(path);
    // An independent reader has to find the same layout from the bytes alone. Each table is 264
    // bytes plus one part, for instance 264 + 16968 = 17232 for the fail codes.
    EXPECT_EQ(got, "data 112000 mark 0\n"
                   "tbl 0x36301 at 0 size 17232 uid complete 1; vc 1 at 264 size 16968 rows 300 ids 0..299\n"
                   "tbl 0x36302 at 17232 size 5232 uid complete 1; vc 1 at 264 size 4968 rows 150 ids 0..149\n"
                   "tbl 0x36303 at 22464 size 22832 uid complete 1; vc 1 at 264 size 22568 rows 700 ids 0..699\n"
                   "tbl 0x36304 at 45296 size 66704 hash complete 1; vc 1 at 264 size 66440 buckets 101 entries 505 "
                   "key 16 method 3\n");
#endif
}

// Sizes follow the local clusters.
TEST_F(FailCode, TwoLocalClustersDoubleTheParts)
{
    Node node(0x5C0E0100, {{"X_CLUST_L", "c1 c2"},
                           {"C_c1", "1 ACT 1 1"},
                           {"C_c2", "2 ACT 1 2"},
                           {"X_SERVER_L", "s1 s2"},
                           {"S_s1", "1 1 1 20"},
                           {"S_s2", "2 1 1 20"}});
    ASSERT_TRUE(node.ok());
    // Attaching alone is enough, since the table sizes are worked out before any table is opened.
    ASSERT_EQ(ccAttachFailCodeShm(nullptr, uTrue), uTrue);
    EXPECT_EQ(gFailCodeShm->mClustCnt, 2u);
    // Only the parts double, not the 264 bytes in front of them: 264 + 2 * 16968 = 34200 for the
    // fail codes and 264 + 2 * 66440 = 133144 for the announcements.
    const xsize_t want[] = {34200, 10200, 45400, 133144};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(gFailCodeShm->tblShm[i].TbSize, want[i]) << i;
}

// Gets of the fail-code table: a row, a free slot, both ends of the ids.
TEST_F(FailCode, FailCodeGet)
{
    Node node(0x5C0E0200);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());
    // Rows 0 and 299 are the two ends of the range. Row 7 is there to be found just before each
    // case.
    for (xi32 k : {0, 7, 299}) {
        R_CSCF_FAIL_CODE r = failRow(k, 16, 480);
        ASSERT_EQ(cscfDHSetFailCode(&r), uTrue) << errorData.string;
    }
    struct {
        xi32        code;
        bool        found;
        const char* text;
    } cases[] = {
        {0, true, ""},
        {299, true, ""},
        {8, false, "ele(8) is Not Used"},
        {-1, false, "Out of Range uid(-1)/(0,299)"},
        {300, false, "Out of Range uid(300)/(0,299)"},
    };
    for (auto& c : cases) {
        // Emptied so that the text of an earlier case cannot satisfy this one.
        errorData.string[0] = '\0';
        // A miss right after a hit gives nothing of the hit.
        ASSERT_NE(cscfDHGetFailCode((B_failCode)7), nullptr);
        R_CSCF_FAIL_CODE* r = cscfDHGetFailCode((B_failCode)c.code);
        EXPECT_EQ(r != nullptr, c.found) << c.code;
        if (r != nullptr)
            EXPECT_EQ(r->C_FAIL_CODE, c.code);
        else
            EXPECT_STREQ(errorData.string, c.text) << c.code;
    }
}

namespace {

// One table's accessors, for the checks shared by the three id tables.
template <class Row>
struct IdOps {
    const char* name;
    xui32       limit;
    Row (*row)(xi32 key, xi32 tag);
    Row* (*get)(xi32);
    Boolean (*set)(Row*);
    Boolean (*del)(xi32);
    Boolean (*chg)(xi32, Row*);
    xi32 (*tag)(const Row*);
    typename GenShmUIdTbl<Row, CscfShmPolicy>::Part* (*part)();
};

// Takes a table through insert, refusal, change and delete. After each successful write there must
// be exactly one notice, and after a refused one none. The steps build on each other: slot 16 is
// filled, kept against a second insert, changed and then emptied.
template <class Row>
void checkIdTable(const IdOps<Row>& t)
{
    SCOPED_TRACE(t.name);
    auto* p = t.part();
    ASSERT_NE(p, nullptr);
    // The list is shared by the three runs, so notices left from an earlier table are removed
    // first.
    gNotices.clear();
    ASSERT_EQ(p->mChgNtfyUser(recordNotice, nullptr, nullptr), uTrue);
    gPartMutex = &p->mHead->mMutex.mMutex;
    // Expects exactly one notice since the last check and then empties the list, so each write
    // answers for its own. A failed ASSERT in here leaves only the lambda, and checkIdTable goes
    // on.
    auto lastNotice = [](GenShmOp op, xui32 idx) {
        ASSERT_EQ(gNotices.size(), 1u);
        EXPECT_EQ(gNotices[0].info.mOp, op);
        EXPECT_EQ(gNotices[0].info.mIndex, idx);
        EXPECT_EQ(gNotices[0].info.mClustId, 1u);
        EXPECT_TRUE(gNotices[0].unlocked);
        gNotices.clear();
    };

    // The limit itself is refused and the id below it accepted, so 300 fails and 299 works for the
    // fail codes. Here the text names only the id, while a get also prints the valid range.
    Row r = t.row((xi32)t.limit, 1);
    EXPECT_EQ(t.set(&r), uFalse);
    EXPECT_STREQ(errorData.string, ("Out of Range uid(" + std::to_string(t.limit) + ")").c_str());
    r = t.row((xi32)t.limit - 1, 1);
    EXPECT_EQ(t.set(&r), uTrue) << errorData.string;
    lastNotice(genShmOp_Set, t.limit - 1);

    // A used key: refused, the old row and the count kept.
    r = t.row(16, 1);
    ASSERT_EQ(t.set(&r), uTrue);
    lastNotice(genShmOp_Set, 16);
    // Read after the insert and not assumed, so that the later checks compare against whatever the
    // table holds by now.
    xui32 hold = p->mGetHoldEleNum();
    // The second row has the same key but tag 2. Reading tag 1 afterwards shows that the refused
    // insert did not touch the stored row.
    Row   again = t.row(16, 2);
    EXPECT_EQ(t.set(&again), uFalse);
    EXPECT_STREQ(errorData.string, "mEle[16] is Already used");
    EXPECT_EQ(t.tag(t.get(16)), 1);
    EXPECT_EQ(p->mGetHoldEleNum(), hold);
    EXPECT_TRUE(gNotices.empty());

    // Change 16 with a row keyed 17: slot 16 takes it as given.
    Row other = t.row(17, 3);
    ASSERT_EQ(t.chg(16, &other), uTrue) << errorData.string;
    lastNotice(genShmOp_Update, 16);
    ASSERT_NE(t.get(16), nullptr);
    EXPECT_EQ(memcmp(t.get(16), &other, sizeof(Row)), 0);
    EXPECT_EQ(t.get(17), nullptr);
    EXPECT_EQ(t.chg(17, &other), uFalse);
    EXPECT_STREQ(errorData.string, "Not Used");
    EXPECT_EQ(t.chg(16, nullptr), uFalse);
    EXPECT_STREQ(errorData.string, "Invalid NULL Input for GenShmUId::mModify()");
    EXPECT_EQ(t.set(nullptr), uFalse);
    EXPECT_STREQ(errorData.string, "Invalid NULL Input for GenShmUId::mSet()");
    EXPECT_TRUE(gNotices.empty());

    // Delete: no longer found though the bytes stay.
    Row* kept = t.get(16);
    ASSERT_EQ(t.del(16), uTrue);
    lastNotice(genShmOp_Reset, 16);
    EXPECT_EQ(t.get(16), nullptr);
    EXPECT_EQ(t.tag(kept), 3);
    EXPECT_EQ(p->mGetHoldEleNum(), hold - 1);
    EXPECT_EQ(t.del(16), uFalse);
    EXPECT_STREQ(errorData.string, "Not Used");
    EXPECT_EQ(t.del((xi32)t.limit), uFalse);
    EXPECT_STREQ(errorData.string, ("Out of Range uid(" + std::to_string(t.limit) + ")").c_str());
    EXPECT_TRUE(gNotices.empty());
    // Without this, notices recorded later would still try the mutex of this part.
    gPartMutex = nullptr;
}

} // namespace

TEST_F(FailCode, IdTablesSetDeleteChange)
{
    Log  log;
    Node node(0x5C0E0300);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());

    // As opened, the change function is the replication client's, which
    // refuses the notice for want of an entity; the write stands.
    R_CSCF_FAIL_CODE f = failRow(9, 16, 480);
    ASSERT_EQ(cscfDHSetFailCode(&f), uTrue);
    EXPECT_TRUE(log.has("<gssAppSync> : pEntity is null")) << log.text();
    ASSERT_EQ(cscfDHDelFailCode((B_failCode)9), uTrue);

    // The accessors take enumerations, so the lambdas cast the plain key for them. They capture
    // nothing, which is what lets them convert to function pointers. The set function already has
    // the right signature and is passed directly. The tag travels in the Q.850 cause.
    IdOps<R_CSCF_FAIL_CODE> fc{
        "fail code",
        300,
        [](xi32 k, xi32 tag) { return failRow(k, tag, 480); },
        [](xi32 k) { return cscfDHGetFailCode((B_failCode)k); },
        cscfDHSetFailCode,
        [](xi32 k) { return cscfDHDelFailCode((B_failCode)k); },
        [](xi32 k, R_CSCF_FAIL_CODE* r) { return cscfDHChgFailCode((B_failCode)k, r); },
        [](const R_CSCF_FAIL_CODE* r) { return (xi32)r->C_Q850_CAUSE; },
        [] { return ccFailCodePart(&T_FailCodeShm::mR_FAIL_CODEUId, "test"); },
    };
    // Here the fail code carries the tag, since the Q.850 cause is the key.
    IdOps<R_CSCF_Q850_CAUSE> q{
        "q850",
        150,
        [](xi32 k, xi32 tag) { return q850Row(k, tag, 480); },
        [](xi32 k) { return cscfDHGetQ850Cause((B_q850Cause)k); },
        cscfDHSetQ850Cause,
        [](xi32 k) { return cscfDHDelQ850Cause((B_q850Cause)k); },
        [](xi32 k, R_CSCF_Q850_CAUSE* r) { return cscfDHChgQ850Cause((B_q850Cause)k, r); },
        [](const R_CSCF_Q850_CAUSE* r) { return (xi32)r->C_FAIL_CODE; },
        [] { return ccFailCodePart(&T_FailCodeShm::mR_Q850_CAUSEUId, "test"); },
    };
    IdOps<R_CSCF_SIP_STATUS_CODE> sc{
        "sip status",
        700,
        [](xi32 k, xi32 tag) { return sipRow(k, tag, 16); },
        [](xi32 k) { return cscfDHGetSipStatusCode((B_sipStatusCode)k); },
        cscfDHSetSipStatusCode,
        [](xi32 k) { return cscfDHDelSipStatusCode((B_sipStatusCode)k); },
        [](xi32 k, R_CSCF_SIP_STATUS_CODE* r) { return cscfDHChgSipStatusCode((B_sipStatusCode)k, r); },
        [](const R_CSCF_SIP_STATUS_CODE* r) { return (xi32)r->C_FAIL_CODE; },
        [] { return ccFailCodePart(&T_FailCodeShm::mR_SIP_STATUS_CODEUId, "test"); },
    };
    checkIdTable(fc);
    checkIdTable(q);
    checkIdTable(sc);
}

// The printed form of a row, and a buffer one byte short of a reserve.
TEST_F(FailCode, PrintingOfARow)
{
    Node node(0x5C0E0400);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());
    // The values can be read back in the dump expected below, lowest byte first: cluster 1, cause
    // 16 as 10000000, fail code 3, and status 480, which is 0x1E0, as e0010000.
    R_CSCF_Q850_CAUSE r = q850Row(16, 3, 480);
    ASSERT_EQ(cscfDHSetQ850Cause(&r), uTrue);
    R_CSCF_Q850_CAUSEShmUId_2_Ele* e = nullptr;
    ASSERT_EQ(ccFailCodePart(&T_FailCodeShm::mR_Q850_CAUSEUId, "test")->mFindEle(16, &e), uTrue);
    char  buf[1024];
    xui32 n = e->mPrint(buf, sizeof(buf), 0);
    ASSERT_GT(n, 0u);
    std::string text(buf, n);
    EXPECT_EQ(text, "<name2(R_CSCF_Q850_CAUSEShmUId,_2_)Ele> Size[24]\n"
                    "     mIsUsed = uTrue\n"
                    "     (R_CSCF_Q850_CAUSE)mBase Hex Dump Size =   16\n"
                    "01000000 10000000 03000000 e0010000\n"
                    "     mUserIdx = 0x0(0)\n");

    // The size line of mBase needs its reserve of 49 behind its indent.
    xui32              before = (xui32)text.find("     (R_CSCF_Q850_CAUSE)");
    xui32              edge = before + 5 + 49;
    std::vector<char> small(edge, 'x');
    errorData.string[0] = '\0';
    EXPECT_EQ(e->mPrint(small.data(), edge, 0), 0u);
    EXPECT_STREQ(errorData.string, ("<mPrint> Exceed buffLen(" + std::to_string(edge) + ") at mBase").c_str());
    // One byte more: the size line goes in (the dump itself needs more).
    std::vector<char> enough(edge + 1, '\0');
    e->mPrint(enough.data(), edge + 1, 0);
    EXPECT_NE(std::string(enough.data(), strnlen(enough.data(), edge + 1)).find("mBase Hex Dump Size =   16\n"),
              std::string::npos);

    // The other two instances print under their own names.
    R_CSCF_FAIL_CODE f = failRow(3, 16, 480, "A");
    ASSERT_EQ(cscfDHSetFailCode(&f), uTrue);
    R_CSCF_FAIL_CODEShmUId_2_Ele* fe = nullptr;
    ASSERT_EQ(ccFailCodePart(&T_FailCodeShm::mR_FAIL_CODEUId, "test")->mFindEle(3, &fe), uTrue);
    // The element is again 8 bytes larger than its row, 44 against 36, as it was 24 against 16
    // above.
    n = fe->mPrint(buf, sizeof(buf), 0);
    EXPECT_NE(std::string(buf, n).find("<name2(R_CSCF_FAIL_CODEShmUId,_2_)Ele> Size[44]\n"), std::string::npos);
    EXPECT_NE(std::string(buf, n).find("(R_CSCF_FAIL_CODE)mBase Hex Dump Size =   36\n"), std::string::npos);
}

// The announcement table: room, reuse of freed entries, keys of 16 bytes.
TEST_F(FailCode, AnnouncementTable)
{
    Node node(0x5C0E0500);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());
    R_CSCF_ANNM_CODEShmHash_2_* p = ccFailCodePart(&T_FailCodeShm::mR_CSCF_ANNM_CODEHash, "test");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mHead->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
    EXPECT_EQ(p->mHead->mMaxBucketNum, 101u);

    // The first key's entry heads the bucket an independent hash gives.
    R_CSCF_ANNM_CODE* got = nullptr;
    R_CSCF_ANNM_CODE  first = annmRow("ANN-0000");
    ASSERT_EQ(cscfDHSetAnnmCode(&first), uTrue);
    xui32 idx = 0;
    // The lookup also reports the index of the entry, which the checks below use to follow where
    // keys are placed.
    ASSERT_EQ(p->mLookup(first.C_ANNM_ID, 16, &got, nullptr, &idx), uTrue);
    // The cast applies before the modulo, so the 64-bit hash is first cut to its low 32 bits and
    // then divided by 101. Taking the modulo of the full value would in general name a different
    // bucket.
    xui32 b = (xui32)murmur64A(first.C_ANNM_ID, 16, 0x12345678) % 101;
    EXPECT_EQ(p->mGetBucket(b)->mNextID, idx);

    // Deleting the last rows sends the next insert to entry 0 again.
    R_CSCF_ANNM_CODE second = annmRow("ANN-000X");
    ASSERT_EQ(cscfDHSetAnnmCode(&second), uTrue);
    ASSERT_EQ(cscfDHDelAnnmCode(AnnmId("ANN-0000").mId), uTrue);
    ASSERT_EQ(cscfDHDelAnnmCode(AnnmId("ANN-000X").mId), uTrue);
    char id[32];
    // Both earlier keys are gone, so the table starts empty and 505 inserts fill it exactly.
    for (int i = 1; i <= 505; i++) {
        snprintf(id, sizeof(id), "ANN-%04d", i);
        R_CSCF_ANNM_CODE r = annmRow(id);
        ASSERT_EQ(cscfDHSetAnnmCode(&r), uTrue) << i << " " << errorData.string;
        if (i == 1) {
            ASSERT_EQ(p->mLookup(r.C_ANNM_ID, 16, &got, nullptr, &idx), uTrue);
            EXPECT_EQ(idx, 0u);
        }
    }
    // The key is new, so the refusal comes from lack of room and not from a duplicate.
    R_CSCF_ANNM_CODE extra = annmRow("ANN-EXTRA");
    EXPECT_EQ(cscfDHSetAnnmCode(&extra), uFalse);
    EXPECT_STREQ(errorData.string, "No emptry room (505)/(505)");
    // Any freed entry is taken again, the one taken last included.
    for (const char* gone : {"ANN-0505", "ANN-0200"}) {
        xui32 freed = 0;
        ASSERT_EQ(p->mLookup(AnnmId(gone).mId, 16, &got, nullptr, &freed), uTrue);
        ASSERT_EQ(cscfDHDelAnnmCode(AnnmId(gone).mId), uTrue);
        ASSERT_EQ(cscfDHSetAnnmCode(&extra), uTrue) << gone << " " << errorData.string;
        ASSERT_EQ(p->mLookup(extra.C_ANNM_ID, 16, &got, nullptr, &idx), uTrue);
        EXPECT_EQ(idx, freed) << gone;
        ASSERT_EQ(cscfDHDelAnnmCode(extra.C_ANNM_ID), uTrue);
        R_CSCF_ANNM_CODE back = annmRow(gone);
        ASSERT_EQ(cscfDHSetAnnmCode(&back), uTrue);
    }
    // Delete and change both fail on an absent key, but with different texts.
    EXPECT_EQ(cscfDHDelAnnmCode(AnnmId("ANN-NONE").mId), uFalse);
    EXPECT_NE(strstr(errorData.string, "is NOT found."), nullptr) << errorData.string;
    R_CSCF_ANNM_CODE none = annmRow("ANN-NONE");
    EXPECT_EQ(cscfDHChgAnnmCode(&none), uFalse);
    EXPECT_NE(strstr(errorData.string, "No Data for key("), nullptr) << errorData.string;
}

TEST_F(FailCode, AnnouncementKeys)
{
    Node node(0x5C0E0600);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());
    // Sixteen characters fill the key; the terminator is not part of it.
    R_CSCF_ANNM_CODE full = annmRow("ABCDEFGHIJKLMNOP", 4);
    ASSERT_EQ(cscfDHSetAnnmCode(&full), uTrue);
    // Same key, other iteration. The insert is refused and 4 stays in place, and the same row is
    // then accepted as a change.
    R_CSCF_ANNM_CODE dup = annmRow("ABCDEFGHIJKLMNOP", 5);
    EXPECT_EQ(cscfDHSetAnnmCode(&dup), uFalse);
    EXPECT_NE(strstr(errorData.string, "Already data exist key len(16)"), nullptr) << errorData.string;
    R_CSCF_ANNM_CODE* r = cscfDHGetAnnmCode(AnnmId("ABCDEFGHIJKLMNOP").mId);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->C_ITERATION, 4u);

    // A change overwrites the whole row of its key.
    ASSERT_EQ(cscfDHChgAnnmCode(&dup), uTrue);
    // The pointer from before the change already reads 5, so the row is overwritten where it lies.
    EXPECT_EQ(r->C_ITERATION, 5u);

    // Bytes behind the terminator are part of the key.
    R_CSCF_ANNM_CODE shortId = annmRow("ANN-1");
    ASSERT_EQ(cscfDHSetAnnmCode(&shortId), uTrue);
    AnnmId dirty("ANN-1");
    // Byte 10 lies behind the terminator at byte 5, so both ids are equal as strings but not as
    // keys. Callers must therefore clear the buffer before they copy an id into it.
    dirty.mId[10] = 'x';
    EXPECT_EQ(cscfDHGetAnnmCode(dirty.mId), nullptr);
    EXPECT_NE(cscfDHGetAnnmCode(AnnmId("ANN-1").mId), nullptr);
    EXPECT_EQ(cscfDHSetAnnmCode(nullptr), uFalse);
    EXPECT_STREQ(errorData.string, "Invalid NULL Input for GenShmHash::mInsert()");
    EXPECT_EQ(cscfDHChgAnnmCode(nullptr), uFalse);
    EXPECT_STREQ(errorData.string, "Invalid NULL Input for GenShmHash::mUpdate()");
}

TEST_F(FailCode, ResultCodeMappings)
{
    // These mappings need no segment, so none is set up. The two functions agree on 5017 and 1001
    // but not on 0, which gives 211 for Cx and 80 for Rx. Codes such as 7 and -1 also come back as
    // 80, and so does 15001 when it is passed to the Rx function.
    struct {
        xi32 code;
        xi32 want;
    } cx[] = {{5017, 189}, {5010, 182}, {0, 211},    {2, 11},  {3, 11}, {6, 81},
              {15011, 199}, {15010, 80}, {7, 80},    {-1, 80}, {1, 80}, {1001, 157}},
      rx[] = {{5017, 189}, {5065, 204}, {0, 80}, {15001, 80}, {1001, 157}, {5061, 200}};
    for (auto& c : cx)
        EXPECT_EQ(ccCxFailCode2FailCode((CscfFailCode)c.code), c.want) << c.code;
    for (auto& c : rx)
        EXPECT_EQ(ccRxFailCode2FailCode((CscfRxResultCode)c.code), c.want) << c.code;
}

// Lookups between the numberings: defaults on a miss, never a crash, also
// before the segment is set up.
TEST_F(FailCode, SegmentLookups)
{
    // These calls have to come before the segment is created. The error names cluster 0 here,
    // whereas a set-up segment is asked for cluster 1.
    EXPECT_EQ(ccFailCode2SipCode((B_failCode)3), 0);
    EXPECT_STREQ(errorData.string, "mFind> mGetVClusterIdx(0) fail.");
    EXPECT_EQ(cscfDHGetAnnmCode(AnnmId("A").mId), nullptr);

    Log  log;
    Node node(0x5C0E0700);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());
    log.clear();
    EXPECT_EQ(ccFailCode2SipCode((B_failCode)3), 0);
    EXPECT_EQ(ccFailCode2Q850Cause((B_failCode)3), 0);
    EXPECT_EQ(ccSipCode2FailCode((B_sipStatusCode)486), FC_none);
    EXPECT_EQ(ccQ850Cause2FailCode((B_q850Cause)16), FC_none);
    EXPECT_EQ(ccFailCode2SipCode((B_failCode)300), 0);
    EXPECT_STREQ(errorData.string, "Out of Range uid(300)/(0,299)");
    // A miss is reported only through errorData. Nothing goes to the log, not even for an id out
    // of range.
    EXPECT_EQ(log.text(), "");

    // The rows disagree on purpose: fail code 3 leads to status 486, but 486 leads back to fail
    // code 5. Each result thus shows which table was read, and no mapping is derived by reversing
    // another.
    R_CSCF_FAIL_CODE       f = failRow(3, 17, 486);
    R_CSCF_Q850_CAUSE      q = q850Row(16, 4, 480);
    R_CSCF_SIP_STATUS_CODE s = sipRow(486, 5, 17);
    ASSERT_EQ(cscfDHSetFailCode(&f), uTrue);
    ASSERT_EQ(cscfDHSetQ850Cause(&q), uTrue);
    ASSERT_EQ(cscfDHSetSipStatusCode(&s), uTrue);
    EXPECT_EQ(ccFailCode2SipCode((B_failCode)3), 486);
    EXPECT_EQ(ccFailCode2Q850Cause((B_failCode)3), 17);
    EXPECT_EQ(ccSipCode2FailCode((B_sipStatusCode)486), 5);
    EXPECT_EQ(ccQ850Cause2FailCode((B_q850Cause)16), 4);
}

// A table the creator never completed: start-up still succeeds, names the
// table once, and that table answers as one without parts.
TEST_F(FailCode, IncompleteTableIsNamedAndKeptApart)
{
    Log  log;
    Node node(0x5C0E0800);
    ASSERT_TRUE(node.ok());
    // Cause 16 is really stored before the part is marked incomplete, so a null from the get below
    // comes from the mark and not from a missing row.
    ASSERT_TRUE(creator.start([](T_FailCodeShm* s) {
        R_CSCF_FAIL_CODE f = failRow(3, 17, 486);
        cscfDHSetFailCode(&f);
        R_CSCF_Q850_CAUSE q = q850Row(16, 4, 480);
        cscfDHSetQ850Cause(&q);
        s->mR_Q850_CAUSEUId->mHead->mIsComplete = uFalse;
    }));
    ASSERT_TRUE(creator.up());
    log.clear();
    ASSERT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uTrue);
    // One line in all, so the three complete tables are opened without complaint.
    EXPECT_EQ(log.count("open fail"), 1u) << log.text();
    EXPECT_TRUE(log.has("<ccInitFailCodeShm> tbl(0x36302) open fail. err(<mChkInitCompleted> mInit is NOT Completed)"))
        << log.text();
    // All four accessors are refused while looking for the part of cluster 1, each naming its own
    // operation, and the mapping falls back to FC_none.
    R_CSCF_Q850_CAUSE q = q850Row(20, 4, 480);
    EXPECT_EQ(cscfDHGetQ850Cause((B_q850Cause)16), nullptr);
    EXPECT_STREQ(errorData.string, "mFind> mGetVClusterIdx(1) fail.");
    EXPECT_EQ(cscfDHSetQ850Cause(&q), uFalse);
    EXPECT_STREQ(errorData.string, "mSet> mGetVClusterIdx(1) fail.");
    EXPECT_EQ(cscfDHDelQ850Cause((B_q850Cause)16), uFalse);
    EXPECT_STREQ(errorData.string, "mReset> mGetVClusterIdx(1) fail.");
    EXPECT_EQ(cscfDHChgQ850Cause((B_q850Cause)16, &q), uFalse);
    EXPECT_STREQ(errorData.string, "mModify> mGetVClusterIdx(1) fail.");
    EXPECT_EQ(ccQ850Cause2FailCode((B_q850Cause)16), FC_none);
    // The other tables work.
    EXPECT_EQ(ccFailCode2Q850Cause((B_failCode)3), 17);
    R_CSCF_SIP_STATUS_CODE s = sipRow(486, 5, 17);
    EXPECT_EQ(cscfDHSetSipStatusCode(&s), uTrue);
    R_CSCF_ANNM_CODE a = annmRow("ANN-1");
    EXPECT_EQ(cscfDHSetAnnmCode(&a), uTrue);
}

namespace {
// Stands in for the host's cluster lookup. It reports success with a count of zero, so the
// attacher meets an empty list and not a failed call.
HaRtn noClusters(xHostID, const xc8*, HaVClust** vcList, xui32* vcNum)
{
    // Static because the caller gets a pointer to it that is used after this function has
    // returned.
    static HaVClust none[1];
    *vcList = none;
    *vcNum = 0;
    return haRtn_SUCCESS;
}
} // namespace

// An attacher that sees no local cluster sizes the segment differently and
// is refused before any table is bound.
TEST_F(FailCode, AttacherWithoutClusterFailsOnSize)
{
    Log  log;
    Node node(0x5C0E0900);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(creator.start(nullptr));
    ASSERT_TRUE(creator.up());
    // Swapped only once the creator is up, so that the segment already has its full size. TearDown
    // restores the hook.
    T_GenShm::sVClustByHostBlk = noClusters;
    EXPECT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uFalse);
    EXPECT_EQ(gFailCodeShm->mClustCnt, 0u);
    // Without clusters only the 264 bytes of each table remain, 1056 in all, against the 112000
    // that the creator laid out.
    EXPECT_EQ(gFailCodeShm->sizeall, 4u * 264u);
    EXPECT_TRUE(log.has("<AttachShm> : Shm.Open fail."));
    // The failed start leaves gFailCodeShm in place with empty table pointers, so a later get
    // answers as it does before any set-up.
    EXPECT_EQ(gFailCodeShm->mR_FAIL_CODEUId, nullptr);
    EXPECT_EQ(gFailCodeShm->mR_CSCF_ANNM_CODEHash, nullptr);
    EXPECT_EQ(cscfDHGetFailCode((B_failCode)3), nullptr);
    EXPECT_STREQ(errorData.string, "mFind> mGetVClusterIdx(0) fail.");
}

TEST_F(FailCode, RebuildNamesAnUnknownCluster)
{
    Node node(0x5C0E0A00);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());
    R_CSCF_FAIL_CODE f = failRow(3, 17, 486);
    ASSERT_EQ(cscfDHSetFailCode(&f), uTrue);
    errorData.string[0] = '\0';
    // No cluster has the id 7, and the call returns nothing, so the error text is the only sign of
    // it.
    gFailCodeShm->mRebuild(7);
    EXPECT_STREQ(errorData.string, "mRebuild> mGetVClusterIdx(7) fail.");
    // A part marked for rebuilding is recounted.
    auto* p = ccFailCodePart(&T_FailCodeShm::mR_FAIL_CODEUId, "test");
    // A wrong count is planted together with the mark. The rebuild must count the used slots
    // itself and arrive at 1, the single row stored above, and then clear the mark.
    p->mHead->mHoldNum = 40;
    p->mHead->mNeedRebuild = uTrue;
    gFailCodeShm->mRebuild(1);
    EXPECT_EQ(p->mHead->mHoldNum, 1u);
    EXPECT_EQ(p->mHead->mNeedRebuild, uFalse);
}
