// End to end: a replicated id table of this process reaches a standby's
// mate segment through the daemon stand-in; and the captured bytes decoded
// with nothing but the wire format agree with the client's own printout.
#include "GssTestUtil.h"

#include "BASE/Gen/GenShmUId.h"

using namespace gsst;

namespace {

// Replicates a small id table from this process through the daemon into a segment owned by a
// forked standby, which rebuilds its copy and compares it with the active table. One-byte commands
// and answers over two pipes keep the processes in step. The standby must have created its segment
// before the daemon starts, and the daemon must report a finished sync before a check is asked
// for. The second test has a Python script decode the raw bytes and compares its text with the
// client's log.
struct Row {
    xui32 mVal;
    xc8   mText[12];
};
using RowShmUId = GenShmUIdTbl<Row>;

constexpr xui32 kTblId = 9;
constexpr xui32 kRows = 16;
xui32           kClusters[1] = {1};

Row row(xui32 v, const char* t)
{
    // Starts from zeros because the standby compares whole rows with memcmp, including the bytes
    // behind the text's terminator. Text is cut to 11 characters.
    Row r{};
    r.mVal = v;
    snprintf(r.mText, sizeof(r.mText), "%s", t);
    return r;
}

xsize_t tblSize()
{
    return RowShmUId::mGetRequiredSize(1, kRows);
}

// IPC_EXCL makes a segment left over under the same key an error instead of reusing its contents.
// If only the attach fails, id stays set so that the caller can still remove the segment.
void* segment(key_t key, int* id)
{
    *id = shmget(key, tblSize(), IPC_CREAT | IPC_EXCL | 0600);
    if (*id < 0)
        return nullptr;
    void* p = shmat(*id, nullptr, 0);
    return p == reinterpret_cast<void*>(-1) ? nullptr : p;
}

RowShmUId* table(void* seg, key_t key, void* gss)
{
    GenShmSyncInfo si{};
    si.mIsCreated = uTrue;
    si.mShmPtr = seg;
    si.mShmKey = key;
    si.mShmSize = tblSize();
    si.mClustCnt = 1;
    si.mClustIds = kClusters;
    si.mTblOffset = 0;
    si.mGssEntity = gss;
    si.mTblId = kTblId;
    si.mTuMax = kRows;
    si.mTblSize = tblSize();
    // With a client given, the table registers itself and reports each change through these
    // callbacks. The mate passes null, so its side sends nothing.
    si.mShmChgNtfyFn = gss ? gssAppSync : nullptr;
    si.mShmAddTblFn = gss ? gssAppAddTblVoid : nullptr;
    RowShmUId* t = nullptr;
    return RowShmUId::sInitObj(&t, &si) ? t : nullptr;
}

// The standby: owns the mate segment; on 'a' or 'b' rebuilds and compares
// with the active table, answering 0 when they agree ('a' also checks rows
// 5 and 7 of the first round). 'q' ends it.
int standby(key_t activeKey, key_t mateKey, int cmdFd, int resFd)
{
    int   id = -1;
    void* seg = segment(mateKey, &id);
    RowShmUId* mate = seg ? table(seg, mateKey, nullptr) : nullptr;
    char  ok = mate ? 'R' : 'F';
    (void)!write(resFd, &ok, 1);
    int   code = 0;
    // A closed pipe ends the loop just as 'q' does, so the standby does not outlive a test process
    // that died.
    for (char c; read(cmdFd, &c, 1) == 1 && c != 'q';) {
        void*     act = shmat(shmget(activeKey, 0, 0), nullptr, SHM_RDONLY);
        RowShmUId active(act, 0, tblSize());
        char      r = 0;
        // The table's head lies right behind GenTableInfo. The flag is read before the rebuild
        // because it has to show that the sync marked the mate as needing one.
        GenShmUId2Head* mh = reinterpret_cast<GenShmUId2Head*>(static_cast<xc8*>(seg) + sizeof(GenTableInfo));
        if (!active.mChgNtfyUser((xi32)kTblId, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr))
            r = 1;
        else if (mh->mNeedRebuild != uTrue)
            r = 2;
        mate->mRebuild(1);
        for (xi32 uid = 1; r == 0 && uid <= (xi32)kRows; uid++) {
            Row *a = nullptr, *m = nullptr;
            bool ua = active.mFind(1, uid, &a), um = mate->mFind(1, uid, &m);
            // Both sides must agree on whether the row is used, and contents are compared only if
            // it is. The answer names the row: a difference in row 5 gives 15.
            if (ua != um || (ua && memcmp(a, m, sizeof(Row)) != 0))
                r = (char)(10 + uid);
        }
        if (r == 0 && mate->mGetHoldEleNum(1) != active.mGetHoldEleNum(1))
            r = 3;
        if (r == 0 && c == 'a') {
            Row* m = nullptr;
            if (mate->mIsUsed(1, 5))
                r = 4;
            else if (!mate->mFind(1, 7, &m) || strcmp(m->mText, "new") != 0 || m->mVal != 77)
                r = 5;
            else if (mate->mGetHoldEleNum(1) != 7)
                r = 6;
        }
        shmdt(act);
        (void)!write(resFd, &r, 1);
    }
    delete mate;
    if (seg)
        shmdt(seg);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    return code;
}

class GssMate : public ClientTest {
protected:
    void TearDown() override
    {
        if (mCmd >= 0) {
            (void)!write(mCmd, "q", 1);
            // Waits for the standby to end, as it removes the mate segment on its way out.
            waitpid(mChild, nullptr, 0);
            close(mCmd);
            close(mRes);
        }
        // The table object goes before its segment is detached; the base class ends the client
        // after both.
        delete mTbl;
        if (mSeg)
            shmdt(mSeg);
        if (mSegId >= 0)
            shmctl(mSegId, IPC_RMID, nullptr);
        ClientTest::TearDown();
    }
    bool startStandby(key_t activeKey, key_t mateKey)
    {
        int c[2], r[2];
        if (pipe(c) != 0 || pipe(r) != 0)
            return false;
        mChild = fork();
        if (mChild == 0) {
            close(c[1]);
            close(r[0]);
            // _exit keeps the child from running the test program's exit handlers and remaining
            // tests.
            _exit(standby(activeKey, mateKey, c[0], r[1]));
        }
        close(c[0]);
        close(r[1]);
        mCmd = c[1];
        mRes = r[0];
        char ok = 0;
        // Blocks until the standby has its mate table ready. If the child dies first, the read
        // returns 0 and the start counts as failed.
        return read(mRes, &ok, 1) == 1 && ok == 'R';
    }
    int check(char what)
    {
        char r = -1;
        (void)!write(mCmd, &what, 1);
        return read(mRes, &r, 1) == 1 ? r : -1;
    }
    pid_t      mChild = -1;
    int        mCmd = -1, mRes = -1;
    void*      mSeg = nullptr;
    int        mSegId = -1;
    RowShmUId* mTbl = nullptr;
};

TEST_F(GssMate, ActiveRowsReachTheMateOnSync)
{
    const key_t activeKey = 0x6551A001, mateKey = 0x6551A002;
    makeStore(0x6551C201, portParam(47121));
    ASSERT_TRUE(startStandby(activeKey, mateKey));
    char mate[64];
    snprintf(mate, sizeof(mate), "0x%x=0x%x", (unsigned)activeKey, (unsigned)mateKey);
    Ridu d({"--mate", mate});
    ASSERT_TRUE(d.waitFor("LISTEN"));
    GssEntity* e = init();
    mSeg = segment(activeKey, &mSegId);
    ASSERT_NE(mSeg, nullptr);
    mTbl = table(mSeg, activeKey, e);
    ASSERT_NE(mTbl, nullptr) << errorData.string;
    // Building the table has already registered it with the client, without a call to
    // gssAppAddTbl.
    EXPECT_EQ(e->mInfoUId->mGetHoldEntryNum(), 1u);
    ASSERT_TRUE(connected(e));
    ASSERT_TRUE(d.waitFor("COPY tblId(9) parts(1)", 1, loop)) << d.all();

    // Row 5 is left out so that the next commit window can set and free a row that was never in
    // use.
    for (xi32 uid : {1, 2, 3, 4, 6, 7, 8}) {
        Row r = row((xui32)uid, "old");
        ASSERT_NE(mTbl->mSet(1, uid, &r), nullptr);
    }
    ASSERT_TRUE(gssAppCommit(e));
    // One commit window: row 5 set and freed, row 7 freed and set anew;
    // each change of a row's use is a record of its own.
    Row r5 = row(5, "gone"), r7 = row(77, "new");
    ASSERT_NE(mTbl->mSet(1, 5, &r5), nullptr);
    ASSERT_TRUE(mTbl->mReset(1, 5));
    ASSERT_TRUE(mTbl->mReset(1, 7));
    ASSERT_NE(mTbl->mSet(1, 7, &r7), nullptr);
    // Set 5, reset 5, reset 7 and set 7 stay four records. Merging the changes of a row would lose
    // the step between them.
    EXPECT_EQ(e->mSyncJobCnt, 4u);
    ASSERT_TRUE(gssAppCommit(e));
    ASSERT_TRUE(d.waitFor("MSG CHG_INFO", 2, loop)) << d.all();
    d.cmd("sync");
    ASSERT_TRUE(d.waitFor("SYNC done")) << d.all();
    EXPECT_TRUE(d.has("SYNC tblId(9) parts(1)")) << d.all();
    EXPECT_EQ(check('a'), 0);

    // Changes made while the link is down arrive through the next link's
    // full copy and its change records.
    d.cmd("drop");
    ASSERT_TRUE(loop->pumpUntil([&] { return e->mCanSend() == uFalse; }));
    ASSERT_TRUE(mTbl->mReset(1, 1));
    Row x = row(55, "x"), y = row(22, "y");
    ASSERT_NE(mTbl->mSet(1, 5, &x), nullptr);
    ASSERT_TRUE(mTbl->mModify(1, 2, &y));
    for (xi32 uid : {10, 11, 12}) {
        Row r = row((xui32)uid, "down");
        ASSERT_NE(mTbl->mSet(1, uid, &r), nullptr);
    }
    ASSERT_TRUE(mTbl->mReset(1, 7));
    loop->advance(1000);
    ASSERT_TRUE(connected(e));
    ASSERT_TRUE(d.waitFor("COPY tblId(9) parts(1) bytes", 2, loop)) << d.all();
    ASSERT_TRUE(mTbl->mReset(1, 3));
    ASSERT_TRUE(gssAppCommit(e));
    ASSERT_TRUE(d.waitFor("MSG CHG_INFO", 3, loop)) << d.all();
    d.cmd("sync");
    ASSERT_TRUE(d.waitFor("SYNC done", 2)) << d.all();
    // Rows 2, 4, 5, 6, 8, 10, 11 and 12 should now be in use on both sides.
    EXPECT_EQ(check('b'), 0);
    EXPECT_FALSE(d.has("VIOLATION")) << d.all();
    EXPECT_FALSE(d.has("CHG FAIL")) << d.all();
}

TEST_F(GssMate, WireBytesDecodedAlikeByAPlainDecoder)
{
    makeStore(0x6551C202, portParam(47122));
    UTestDir tmp("gssraw");
    ASSERT_TRUE(tmp.ok());
    std::string raw = tmp.file("wire.bin");
    Ridu d({"--raw", raw});
    ASSERT_TRUE(d.waitFor("LISTEN"));
    // Must exist before init, so that it also catches the printout of the table message sent on
    // connecting.
    LogCapture log;
    GssEntity* e = init();
    ASSERT_TRUE(gssAppAddTbl(e, 0x7001, 8192, 264));
    // A negative key covers the top bit: -5 has to appear as 0xfffffffb in the text.
    ASSERT_TRUE(gssAppAddTbl(e, -5, 4096, 0));
    ASSERT_TRUE(connected(e));
    sync(e, chg(3, 1, genShmOp_Clean, 0xFFFFFFFF));
    ASSERT_TRUE(gssAppCommit(e));
    ASSERT_TRUE(d.waitFor("MSG CHG_INFO", 1, loop));
    FILE* p = popen((std::string("python3 " ZOVE_TEST_DATA_DIR "/GssDecode.py ") + raw).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char        b[512];
    while (fgets(b, sizeof(b), p))
        out += b;
    // Zero means that the script ran to its end and exited without an error.
    EXPECT_EQ(pclose(p), 0);
    // TBL_INFO: head and records as printed; CHG_INFO: its head line.
    size_t chgAt = out.find("Head : MsgId(0x01000002");
    ASSERT_NE(chgAt, std::string::npos) << out;
    std::string tblPart = out.substr(0, chgAt);
    // The third term turns the position behind the line break into a length, so the piece is the
    // head line with its break.
    std::string chgHead = out.substr(chgAt, out.find('\n', chgAt) + 1 - chgAt);
    EXPECT_NE(tblPart.find("InfoCnt(2)"), std::string::npos) << out;
    EXPECT_NE(tblPart.find("shmKey(0xfffffffb)"), std::string::npos) << out;
    EXPECT_TRUE(log.has("<mSendMsg> : " + tblPart)) << out << "\n----\n" << log.text();
    EXPECT_TRUE(log.has("<mSendMsg> : " + chgHead)) << out;
    EXPECT_NE(out.find("tblId(3) clustId(1) genShmOp_Clean index(4294967295)"), std::string::npos) << out;
}

} // namespace
